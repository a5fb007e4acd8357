// The toolkit's part of redpulse's end and nothing else: a full-screen QRasterWindow that repaints
// every frame and quits from its paint event once QUIT_MS ms have passed (default 300). Under
// gdb with tests/wayland/exitrace.gdb it shows the race at exit in Qt's Wayland plugin (README,
// Known behaviour); by hand, from the top of the tree, with a compositor on WAYLAND_DISPLAY:
//
//   cmake --build build --target quitclient
//   QT_QPA_PLATFORM=wayland gdb -batch -x tests/wayland/exitrace.gdb build/tests/wayland/quitclient
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QRasterWindow>

namespace {

class QuitWindow : public QRasterWindow
{
public:
    explicit QuitWindow(qint64 limit)
        : m_limit(limit)
    {
        m_timer.start();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter(this).fillRect(event->rect(), Qt::white);
        update();
        if (m_timer.elapsed() > m_limit)
            QCoreApplication::quit();
    }

private:
    QElapsedTimer m_timer;
    qint64 m_limit;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    bool set = false;
    const int limit = qEnvironmentVariableIntValue("QUIT_MS", &set);
    QuitWindow window(set ? limit : 300);
    window.showFullScreen();
    return app.exec();
}

// The toolkit's floor: a full-screen raster window that fills itself white and asks for the next
// frame, nothing else, so the bench can tell what the toolkit costs from what redpulse adds.
// Built a second time with FLOOR_SOUND, it also makes redpulse's one sound request, which puts
// the multimedia layer's share on the toolkit's side of the ledger.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QRasterWindow>

#ifdef FLOOR_SOUND
#include <QSound>
#endif

class FloorWindow : public QRasterWindow
{
public:
    FloorWindow() { m_timer.restart(); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const qint64 elapsed = m_timer.elapsed();
        QPainter painter(this);
        painter.fillRect(event->rect(), Qt::white);
        update();
        // Ends like redpulse does, so both runs last as long.
        if (elapsed > 15000)
            QCoreApplication::quit();
    }

private:
    QElapsedTimer m_timer;
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
#ifdef FLOOR_SOUND
    QSound::play(QStringLiteral(":/music/aasderr.wav"));
#endif
    FloorWindow window;
    window.showFullScreen();
    return app.exec();
}

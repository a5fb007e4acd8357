// The frame count the probe and the bench share (probe/damage.h), on a bare X server, a window
// drawn from a connection of its own as a program draws: a frame is damage that covers the
// watched drawable's centre, once however it is uploaded; damage elsewhere, before reset() or
// after stop() is none, and a first-frame test holds the count back until it says yes.
#include "stage/fixture.h"

#include <QRect>
#include <QtTest>

// After the toolkit's headers: X11's define Bool and Status.
#include "probe/damage.h"

#include <X11/Xlib.h>

#include <memory>

namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display *)>;

DisplayPtr openDisplay(const QString &name)
{
    return DisplayPtr(XOpenDisplay(qPrintable(name)), XCloseDisplay);
}

// A white window that paints red rectangles into itself.
class Painter
{
public:
    Painter(const QString &display, const QRect &geometry)
        : m_display(openDisplay(display))
    {
        if (!m_display)
            return;
        Display *d = m_display.get();
        const int screen = DefaultScreen(d);
        m_window = XCreateSimpleWindow(d, RootWindow(d, screen), geometry.x(), geometry.y(),
            geometry.width(), geometry.height(), 0, BlackPixel(d, screen), WhitePixel(d, screen));
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        XChangeWindowAttributes(d, m_window, CWOverrideRedirect, &attributes);
        m_gc = XCreateGC(d, m_window, 0, nullptr);
        XSetForeground(d, m_gc, 0xaa0000);
        XSync(d, False);
    }
    ~Painter()
    {
        if (!m_display)
            return;
        XFreeGC(m_display.get(), m_gc);
        XDestroyWindow(m_display.get(), m_window);
    }
    Painter(const Painter &) = delete;
    Painter &operator=(const Painter &) = delete;

    bool isValid() const { return m_display != nullptr; }
    Window window() const { return m_window; }

    // Mapped, its white background painted, by the time this returns.
    void show()
    {
        XMapWindow(m_display.get(), m_window);
        XSync(m_display.get(), False);
    }

    // One frame: `area` of the window in `strips` bands one above the other, as a toolkit may
    // split its upload.
    void paint(const QRect &area, int strips)
    {
        for (int i = 0; i < strips; ++i) {
            const int top = area.top() + area.height() * i / strips;
            const int bottom = area.top() + area.height() * (i + 1) / strips;
            XFillRectangle(m_display.get(), m_window, m_gc, area.x(), top, unsigned(area.width()),
                unsigned(bottom - top));
        }
        XSync(m_display.get(), False);
    }

private:
    DisplayPtr m_display;
    Window m_window = 0;
    GC m_gc = nullptr;
};

} // namespace

class TestDamage : public QObject
{
    Q_OBJECT

private slots:
    void counts_data();
    void counts();
};

void TestDamage::counts_data()
{
    QTest::addColumn<QRect>("window"); // on the 800x600 screen
    QTest::addColumn<bool>("watchWindow"); // else the root window
    QTest::addColumn<int>("beforeReset"); // frames painted before reset()
    QTest::addColumn<bool>("readFirst"); // and counted, rather than left queued
    QTest::addColumn<QRect>("painted"); // in the window
    QTest::addColumn<int>("strips");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("refused"); // first frames the first-frame test says no to
    QTest::addColumn<int>("stopAfter"); // frames painted before stop(); -1: none
    QTest::addColumn<int>("counted");

    const QRect screen(0, 0, 800, 600);
    const QRect corner(0, 0, 200, 150);
    QTest::newRow("whole window") << screen << false << 0 << false << screen << 1 << 5 << 0 << -1
                                  << 5;
    QTest::newRow("uploaded in strips")
        << screen << false << 0 << false << screen << 6 << 5 << 0 << -1 << 5;
    QTest::newRow("beside the centre")
        << screen << false << 0 << false << QRect(0, 0, 399, 600) << 1 << 5 << 0 << -1 << 0;
    QTest::newRow("the centre alone")
        << screen << false << 0 << false << QRect(400, 300, 1, 1) << 1 << 5 << 0 << -1 << 5;
    QTest::newRow("queued before a reset")
        << screen << false << 3 << false << screen << 1 << 5 << 0 << -1 << 5;
    QTest::newRow("counted before a reset")
        << screen << false << 3 << true << screen << 1 << 5 << 0 << -1 << 5;
    QTest::newRow("corner window on the screen")
        << corner << false << 0 << false << corner << 1 << 5 << 0 << -1 << 0;
    QTest::newRow("corner window watched itself")
        << corner << true << 0 << false << corner << 1 << 5 << 0 << -1 << 5;
    QTest::newRow("first two refused")
        << screen << false << 0 << false << screen << 1 << 5 << 2 << -1 << 3;
    QTest::newRow("stopped after two")
        << screen << false << 0 << false << screen << 1 << 5 << 0 << 2 << 2;
}

void TestDamage::counts()
{
    QFETCH(QRect, window);
    QFETCH(bool, watchWindow);
    QFETCH(int, beforeReset);
    QFETCH(bool, readFirst);
    QFETCH(QRect, painted);
    QFETCH(int, strips);
    QFETCH(int, frames);
    QFETCH(int, refused);
    QFETCH(int, stopAfter);
    QFETCH(int, counted);

    StageSetup setup;
    setup.desktop = nullptr;
    setup.sound.reset();
    setup.screen = QSize(800, 600);
    const auto stage = Test::startStage(setup);
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));
    Painter painter(stage->display(), window);
    QVERIFY(painter.isValid());
    const DisplayPtr display = openDisplay(stage->display());
    QVERIFY(display);

    FrameDamage damage(display.get(), watchWindow ? painter.window() : None);
    QVERIFY(damage.isValid());
    // Showing the window damages it too: what comes before the reset is not counted.
    painter.show();
    for (int frame = 0; frame < beforeReset; ++frame)
        painter.paint(painted, strips);
    if (readFirst) {
        XSync(display.get(), False);
        damage.read();
        QVERIFY(damage.count() >= beforeReset);
    }
    damage.reset();
    int asked = 0;
    if (refused > 0)
        damage.setFirstFrameTest([&] { return ++asked > refused; });
    const FrameDamage::Clock::time_point before = FrameDamage::Clock::now();
    for (int frame = 1; frame <= frames; ++frame) {
        painter.paint(painted, strips);
        if (frame == stopAfter) {
            XSync(display.get(), False);
            damage.read();
            damage.stop();
        }
    }
    // Every event the painting caused is queued here once this round trip is answered.
    XSync(display.get(), False);
    damage.read();
    const FrameDamage::Clock::time_point after = FrameDamage::Clock::now();

    QCOMPARE(damage.count(), counted);
    if (counted > 0) {
        QVERIFY(damage.first() <= damage.last());
        QVERIFY(damage.first() >= before);
        QVERIFY(damage.last() <= after);
    }
    if (refused > 0)
        QCOMPARE(asked, refused + 1);
}

QTEST_GUILESS_MAIN(TestDamage)
#include "tst_damage.moc"

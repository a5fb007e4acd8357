#ifndef WAYLANDSTAGE_H
#define WAYLANDSTAGE_H

#include <QImage>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

// A Wayland desktop for tests: a headless weston (pixman renderer, desktop shell) on a private
// socket and runtime directory, optionally with XWayland, and the westonclose module so that
// tests can close windows the way a user of the desktop would. Stopped by pid when destroyed.
class WaylandStage
{
public:
    enum class Path { Native, XWayland };

    WaylandStage(Path path, QSize outputSize);
    ~WaylandStage();

    // Starts weston and waits until clients can connect; on failure says why in `error`.
    bool start(QString *error);
    void stop();

    // The environment the program sees on this desktop: natively through Qt's wayland plugin,
    // or through Qt's default (xcb) with both WAYLAND_DISPLAY and DISPLAY set, as on a desktop
    // that runs XWayland.
    QProcessEnvironment environment() const;

    // What the output shows, through weston's screenshot protocol; null on failure.
    QImage screenshot(QString *error) const;

    // Has the compositor ask every window on screen to close.
    void closeWindows() const;

    // weston's log so far.
    QString log() const;

    Path path() const { return m_path; }
    QSize outputSize() const { return m_outputSize; }

private:
    Path m_path;
    QSize m_outputSize;
    QTemporaryDir m_dir;
    QProcess m_weston;
    QString m_xDisplay;
};

#endif // WAYLANDSTAGE_H

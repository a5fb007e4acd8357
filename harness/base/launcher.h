#ifndef LAUNCHER_H
#define LAUNCHER_H

#include <QStringList>

class QProcess;

// Starts programs on a desktop: the stage itself, or what a window manager reaches of it.
class Launcher
{
public:
    Launcher() = default;
    virtual ~Launcher() = default;
    Launcher(const Launcher &) = delete;
    Launcher &operator=(const Launcher &) = delete;
    // Starts `program` on the desktop, which owns the process and stops it at its end.
    virtual QProcess *launchOnDesktop(const QString &program, const QStringList &arguments) = 0;
};

#endif // LAUNCHER_H

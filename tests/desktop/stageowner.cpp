// Owns a desktop stage and a Wayland stage with XWayland, each running a program, for the test
// that kills their owner: says what it started, one "pid NAME PID" or "dir PATH" line each, then
// "ready", and waits to be killed.
#include "stage/stage.h"
#include "stage/waylandstage.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    StageSetup setup;
    setup.sessionBus = true;
    Stage desktop(setup);
    StageSetup waylandSetup = StageSetup::wayland(&Desktops::weston, Session::XWayland);
    waylandSetup.screen = QSize(320, 240);
    WaylandStage wayland(waylandSetup);
    for (Stage *stage : {&desktop, static_cast<Stage *>(&wayland)}) {
        if (!stage->start()) {
            std::fprintf(stderr, "stageowner: %s\n", qPrintable(stage->errorString()));
            return 1;
        }
        say(QStringLiteral("dir ") + stage->directory());
        for (const char *name : {"xvfb", "openbox", "pulseaudio", "session-bus", "weston"}) {
            const qint64 pid = stage->servicePid(QString::fromLatin1(name));
            if (pid > 0)
                say(QStringLiteral("pid %1 %2").arg(QString::fromLatin1(name)).arg(pid));
        }
        QProcess *program = stage->launch(QStringLiteral("sleep"), {QStringLiteral("600")});
        if (!program->waitForStarted())
            return 1;
        say(QStringLiteral("pid sleep %1").arg(program->processId()));
    }
    say(QStringLiteral("ready"));
    for (;;)
        QThread::sleep(60);
}

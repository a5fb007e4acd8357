// What tools/run.sh runs redpulse in when there is no display: the private desktop the tests use
// (a virtual X server, openbox, and a PulseAudio server whose only sink records what it plays).
//   stage RECORDING COMMAND [ARGUMENT...]
// COMMAND runs on that desktop, its output the caller's. Once it has ended, what the
// sink played is left in RECORDING (s16le, 44100 Hz, stereo, from the moment the sink loaded) and
// the desktop is stopped. Exits with COMMAND's status, 128 + the signal that ended it, or 1 when
// the desktop does not start.
#include "stage/stage.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: stage RECORDING COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const QString recording = arguments.takeFirst();
    const QString program = arguments.takeFirst();

    StageSetup setup;
    setup.screen = QSize(1280, 720);
    Stage stage(setup);
    if (!stage.start()) {
        std::fprintf(stderr, "stage: %s\n", qPrintable(stage.errorString()));
        return 1;
    }
    QProcess *command = stage.launch(program, arguments, {}, QProcess::ForwardedChannels);
    if (command->state() == QProcess::NotRunning) {
        std::fprintf(stderr, "stage: cannot start %s: %s\n", qPrintable(program),
            qPrintable(command->errorString()));
        return 1;
    }
    command->waitForFinished(-1);
    const int status = command->exitStatus() == QProcess::NormalExit ? command->exitCode()
                                                                     : 128 + command->exitCode();

    QFile file(recording);
    const QByteArray recorded = stage.recording();
    if (!file.open(QIODevice::WriteOnly) || file.write(recorded) != recorded.size()) {
        std::fprintf(stderr, "stage: cannot write %s: %s\n", qPrintable(recording),
            qPrintable(file.errorString()));
        return 1;
    }
    return status;
}

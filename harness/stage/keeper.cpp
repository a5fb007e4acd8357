#include "stage/stage.h"

#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ; // NOLINT(readability-redundant-declaration): unistd.h declares it only with
                       // _GNU_SOURCE

// keeper.sh, in the background, reparented away from the owner.
bool Stage::startKeeper()
{
    QFile file(QStringLiteral(KEEPER_SCRIPT));
    const QByteArray script = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (script.isEmpty())
        return fail(QStringLiteral("cannot read %1").arg(file.fileName()));
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail(QStringLiteral("cannot make the keeper's pipe"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    const QByteArray dir = QFile::encodeName(m_dir.path());
    const char *const argv[]
        = {"sh", "-c", script.constData(), "redpulse-stage-keeper", dir.constData(), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, "/bin/sh", &actions, nullptr,
        const_cast<char *const *>(argv), environ); // NOLINT(cppcoreguidelines-pro-type-const-cast)
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    if (error != 0) {
        ::close(ends[1]);
        return fail(QStringLiteral("cannot start the keeper: %1").arg(qt_error_string(error)));
    }
    m_keeper = ends[1];
    // It leaves its work to a child of its own at once.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return true;
}

// A dbus-daemon of the stage's own, listening in its directory; the system bus lets anyone own

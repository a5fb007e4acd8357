// The stages' services and programs end with the process that owns them, however it ends: here
// by SIGKILL, which leaves it no chance to stop them itself. A program the stage launched that
// crashes leaves its core in the stage's directory. PipeWire's sink is the default however late its
// session manager starts.
#include "stage/fixture.h"

#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>

namespace {

// A process's state letter from /proc (R, S, Z...), or 0 when it is gone.
char processState(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    const int close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() ? stat.at(close + 2) : '\0';
}

QByteArray procFile(const QString &pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The live processes (not zombies) whose environment or command line names one of `dirs`: pid and
// command name.
QStringList processesNaming(const QStringList &dirs)
{
    QStringList found;
    const QStringList pids
        = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool number = false;
        const qint64 id = pid.toLongLong(&number);
        if (!number || id == QCoreApplication::applicationPid())
            continue;
        const QByteArray environment = procFile(pid, "environ");
        const QByteArray commandLine = procFile(pid, "cmdline");
        for (const QString &dir : dirs) {
            const QByteArray name = QFile::encodeName(dir);
            if ((environment.contains(name) || commandLine.contains(name))
                && processState(id) != 'Z' && processState(id) != 0) {
                found.append(pid + QLatin1Char(' ')
                    + QString::fromLocal8Bit(procFile(pid, "comm")).trimmed());
                break;
            }
        }
    }
    return found;
}

} // namespace

class TestStage : public QObject
{
    Q_OBJECT

private slots:
    void servicesEndWithTheirOwner();
    void keepsCoresOfCrashes_data();
    void keepsCoresOfCrashes();
    void pipeWireSinkWaitsForItsSessionManager();
};

void TestStage::servicesEndWithTheirOwner()
{
    QProcess owner;
    owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    owner.start(QStringLiteral(STAGE_OWNER), QStringList());
    QVERIFY2(owner.waitForStarted(), qPrintable(owner.errorString()));
    QStringList dirs;
    QMultiHash<QString, qint64> pids;
    QByteArray said;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     owner.waitForReadyRead(50);
                     said += owner.readAllStandardOutput();
                     return said.contains("ready\n") || owner.state() == QProcess::NotRunning;
                 },
                 60000),
        "the stages did not start");
    for (const QByteArray &line : said.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2 && words.at(0) == "dir")
            dirs.append(QFile::decodeName(words.at(1)));
        else if (words.size() == 3 && words.at(0) == "pid")
            pids.insert(QString::fromLatin1(words.at(1)), words.at(2).toLongLong());
    }
    QVERIFY2(said.contains("ready\n"), said.constData());
    QCOMPARE(dirs.size(), 2);
    // What the stages started, and what their services started in turn (XWayland).
    for (const char *name : {"xvfb", "openbox", "pulseaudio", "session-bus", "weston", "sleep"})
        QVERIFY2(pids.contains(QLatin1String(name)), name);
    for (auto it = pids.cbegin(); it != pids.cend(); ++it)
        QVERIFY2(processState(it.value()) != 0,
            qPrintable(it.key() + QStringLiteral(" is not running")));
    const QStringList before = processesNaming(dirs);
    qInfo("before: %s", qPrintable(before.join(QLatin1String(", "))));
    QVERIFY2(before.filter(QStringLiteral("Xwayland")).size() == 1, "no XWayland seen");
    QVERIFY(before.size() >= pids.size() + 1);

    QCOMPARE(::kill(pid_t(owner.processId()), SIGKILL), 0);
    QVERIFY(owner.waitForFinished(5000));
    QTest::qWait(2000);

    const QStringList after = processesNaming(dirs);
    QVERIFY2(after.isEmpty(),
        qPrintable(QStringLiteral("left 2 s after their owner was killed: ")
            + after.join(QLatin1String(", "))));
    for (auto it = pids.cbegin(); it != pids.cend(); ++it) {
        const char state = processState(it.value());
        QVERIFY2(
            state == 0 || state == 'Z', qPrintable(it.key() + QStringLiteral(" is still there")));
    }
    // A killed owner leaves its directories behind; a failure above keeps them for inspection.
    for (const QString &dir : qAsConst(dirs))
        QVERIFY(QDir(dir).removeRecursively());
}

void TestStage::keepsCoresOfCrashes_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("signal"); // 0: a normal exit
    QTest::addColumn<bool>("core");
    QTest::newRow("segmentation fault") << QStringLiteral("kill -SEGV $$") << int(SIGSEGV) << true;
    QTest::newRow("abort") << QStringLiteral("kill -ABRT $$") << int(SIGABRT) << true;
    // Neither a stop nor a normal end is a crash: no core.
    QTest::newRow("terminated") << QStringLiteral("kill -TERM $$") << int(SIGTERM) << false;
    QTest::newRow("exit") << QStringLiteral("exit 3") << 0 << false;
}

void TestStage::keepsCoresOfCrashes()
{
    QFETCH(QString, script);
    QFETCH(int, signal);
    QFETCH(bool, core);
    QFile patternFile(QStringLiteral("/proc/sys/kernel/core_pattern"));
    QVERIFY(patternFile.open(QIODevice::ReadOnly));
    const QByteArray pattern = patternFile.readAll().trimmed();
    if (pattern.startsWith('|') || pattern.contains('/'))
        QSKIP(qPrintable(QStringLiteral("the kernel sends cores elsewhere: ")
            + QString::fromLocal8Bit(pattern)));
    rlimit limit {};
    QVERIFY(::getrlimit(RLIMIT_CORE, &limit) == 0);
    if (limit.rlim_max == 0)
        QSKIP("core files are not allowed here (hard limit 0)");
    // The stage must raise the limit itself, as a shell's default of 0 would stop the core.
    const rlimit none {0, limit.rlim_max};
    QVERIFY(::setrlimit(RLIMIT_CORE, &none) == 0);

    // An X server alone: what matters is the stage's own directory and limits.
    StageSetup setup;
    setup.desktop = nullptr;
    setup.sound.reset();
    const auto stage = Test::startStage(setup);
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));
    QProcess *program = stage->launch(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    QVERIFY(program->waitForFinished(10000));
    ::setrlimit(RLIMIT_CORE, &limit);
    QCOMPARE(program->exitStatus(), signal ? QProcess::CrashExit : QProcess::NormalExit);
    QCOMPARE(program->exitCode(), signal ? signal : 3);

    const QString file = stage->coreFile(program);
    const QString report = stage->crashReport(program);
    qInfo("%s", qPrintable(report));
    if (!core) {
        QVERIFY2(file.isEmpty(), qPrintable(file));
        QVERIFY2(report.startsWith(QLatin1String("no core in ")), qPrintable(report));
        return;
    }
    QVERIFY2(!file.isEmpty(), qPrintable(report));
    QVERIFY2(file.startsWith(stage->directory() + QLatin1Char('/')), qPrintable(file));
    QVERIFY(QFileInfo(file).size() > 0);
    QCOMPARE(report, QStringLiteral("core in ") + file);
}

// A session manager that starts late, as one does on a loaded machine: pipewire-pulse answers long
// before it, and the stage's sink must still be loaded, the default, and recorded.
void TestStage::pipeWireSinkWaitsForItsSessionManager()
{
    const QString manager = QStandardPaths::findExecutable(QStringLiteral("wireplumber"));
    if (manager.isEmpty())
        QSKIP("no wireplumber here");
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    QFile wrapper(bin.filePath(QStringLiteral("wireplumber")));
    const QByteArray script = "#!/bin/sh\ntouch \"$XDG_RUNTIME_DIR/late-manager\"\nsleep 1\nexec '"
        + QFile::encodeName(manager) + "' \"$@\"\n";
    QVERIFY(wrapper.open(QIODevice::WriteOnly) && wrapper.write(script) == script.size());
    wrapper.close();
    QVERIFY(wrapper.setPermissions(wrapper.permissions() | QFileDevice::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);

    StageSetup setup;
    setup.desktop = nullptr;
    setup.sound = SoundServer::PipeWire;
    const auto stage = Test::startStage(setup);
    qputenv("PATH", path);
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));
    QVERIFY2(QFile::exists(stage->directory() + QStringLiteral("/runtime/late-manager")),
        "the late session manager did not run");

    QProcess pactl;
    pactl.setProcessEnvironment(stage->environment());
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")});
    QVERIFY(pactl.waitForFinished(5000));
    QCOMPARE(pactl.readAllStandardOutput().trimmed(), QByteArray("record"));
    QVERIFY(stage->recordingStartedAt() >= 0);
}

QTEST_GUILESS_MAIN(TestStage)
#include "tst_stage.moc"

/*
 * Boots a virtual machine under QEMU and drives it over two local sockets, one for QMP commands
 * and one for the control channel's lines. start() has to succeed before the rest is of use: it
 * fills the guest's directory, launches QEMU, connects both sockets and opens the QMP session. The
 * driving methods then build JSON for qmp(), while waitFor() reads what the guest says. Both take
 * their input through readLine(), with a buffer per socket that keeps a partial line from one call
 * to the next. Most failures leave their reason in m_error beside a null or false result, and
 * stop() ends the process.
 */
#include "guest/guest.h"

#include "base/process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <utility>

Guest::Guest(GuestSetup setup)
    : m_setup(std::move(setup))
{ }

Guest::~Guest()
{
    // Runs while the process and the socket members still exist, so the quit command can go out.
    stop();
}

bool Guest::running() const
{
    // The pointer is null until start() gets as far as launching QEMU, so this also answers for a
    // guest that never started.
    return m_qemu && m_qemu->state() != QProcess::NotRunning;
}

bool Guest::start()
{
    const QDir dir(m_setup.directory);
    const QString image = m_setup.image + QStringLiteral("/disk.img");
    if (!QFile::exists(image)) {
        m_error = QStringLiteral("no guest image at %1 (tests/roots/guest.sh make)").arg(image);
        return false;
    }
    // The package goes over as a tar archive on a disk of its own: a raw disk's size is whole
    // sectors, a tar archive's whole records, and the guest reads the file's own size from it.
    const QString deb = dir.filePath(QStringLiteral("redpulse.deb"));
    const QString tar = dir.filePath(QStringLiteral("deb.tar"));
    // QFile::copy() refuses to overwrite, so a copy left from an earlier start in this directory
    // has to go first. The guest's files below get the same treatment.
    QFile::remove(deb);
    if (!QFile::copy(m_setup.deb, deb)) {
        m_error = QStringLiteral("cannot copy the package %1").arg(m_setup.deb);
        return false;
    }
    // Names relative to the directory that tar's -C enters, so the archive holds plain file names
    // and no host paths.
    QStringList members {QStringLiteral("redpulse.deb")};
    for (const QFileInfo &file : QDir(m_setup.files).entryInfoList(QDir::Files)) {
        QFile::remove(dir.filePath(file.fileName()));
        if (!QFile::copy(file.filePath(), dir.filePath(file.fileName()))) {
            m_error = QStringLiteral("cannot copy %1").arg(file.filePath());
            return false;
        }
        // tar records the mode of these copies, so an executable script in the source directory
        // arrives executable in the guest.
        QFile::setPermissions(dir.filePath(file.fileName()), file.permissions());
        members.append(file.fileName());
    }
    // The test is for null, not for empty: tar normally prints nothing when it writes an archive
    // to a file.
    if (runToEnd(QStringLiteral("tar"),
            QStringList {QStringLiteral("-C"), m_setup.directory, QStringLiteral("-cf"), tar}
                + members,
            QProcessEnvironment::systemEnvironment(), &m_error)
            .isNull())
        return false;

    const QString qmpPath = dir.filePath(QStringLiteral("qmp.sock"));
    const QString control = dir.filePath(QStringLiteral("control.sock"));
    // /dev/vda is the first virtio drive in the arguments below and ttyS0 the first serial line,
    // so these names depend on the order there.
    const QStringList kernel = QStringList {QStringLiteral("root=/dev/vda"), QStringLiteral("rw"),
                                   QStringLiteral("console=ttyS0,115200"),
                                   QStringLiteral("redpulse.desktop=") + m_setup.desktop,
                                   // The journal on the console too: a failed case keeps it.
                                   QStringLiteral("systemd.journald.forward_to_console=1")}
        + m_setup.kernelArguments;
    // The order of repeated options matters: the image is the first drive (vda) and the archive
    // the second (vdb); the console is the first serial line (ttyS0) and the control channel the
    // second (ttyS1). With wait=off QEMU boots without waiting for a client on its sockets.
    const QStringList arguments {
        // Emulated: this machine's KVM is paravirtual and boots no ordinary kernel.
        QStringLiteral("-nodefaults"), QStringLiteral("-no-user-config"),
        QStringLiteral("-machine"), QStringLiteral("q35"), QStringLiteral("-accel"),
        QStringLiteral("tcg,thread=multi,tb-size=256"), QStringLiteral("-cpu"),
        QStringLiteral("Nehalem"), QStringLiteral("-smp"), QString::number(m_setup.cpus),
        QStringLiteral("-m"), QString::number(m_setup.memory), QStringLiteral("-kernel"),
        m_setup.image + QStringLiteral("/vmlinuz"), QStringLiteral("-initrd"),
        m_setup.image + QStringLiteral("/initrd.img"), QStringLiteral("-append"),
        kernel.join(QLatin1Char(' ')),
        // The image through a throw-away overlay: the cache is never written.
        QStringLiteral("-drive"),
        QStringLiteral("file=%1,format=raw,if=virtio,snapshot=on").arg(image),
        QStringLiteral("-drive"),
        QStringLiteral("file=%1,format=raw,if=virtio,readonly=on").arg(tar),
        QStringLiteral("-device"), QStringLiteral("virtio-gpu-pci"), QStringLiteral("-display"),
        QStringLiteral("none"), QStringLiteral("-device"), QStringLiteral("virtio-tablet-pci"),
        QStringLiteral("-chardev"),
        QStringLiteral("file,id=console,path=%1").arg(dir.filePath(QStringLiteral("console.log"))),
        QStringLiteral("-serial"), QStringLiteral("chardev:console"), QStringLiteral("-chardev"),
        QStringLiteral("socket,id=control,path=%1,server=on,wait=off").arg(control),
        QStringLiteral("-serial"), QStringLiteral("chardev:control"), QStringLiteral("-qmp"),
        QStringLiteral("unix:%1,server=on,wait=off").arg(qmpPath),
        // The speakers: HD audio whose output QEMU writes to a file, at the suites' format.
        QStringLiteral("-audiodev"),
        QStringLiteral("wav,id=speakers,path=%1,out.frequency=44100,out.channels=2,out.format=s16")
            .arg(dir.filePath(QStringLiteral("speakers.wav"))),
        QStringLiteral("-device"), QStringLiteral("intel-hda"), QStringLiteral("-device"),
        QStringLiteral("hda-output,audiodev=speakers"), QStringLiteral("-nic"),
        QStringLiteral("none")};
    m_qemu = std::make_unique<TiedProcess>();
    // Merged before the output file is set, so that QEMU's error messages land in qemu.log too,
    // where readFileTail() finds them.
    m_qemu->setProcessChannelMode(QProcess::MergedChannels);
    m_qemu->setStandardOutputFile(dir.filePath(QStringLiteral("qemu.log")));
    m_qemu->start(QStringLiteral("qemu-system-x86_64"), arguments);
    if (!m_qemu->waitForStarted()) {
        m_error = QStringLiteral("QEMU did not start: ") + m_qemu->errorString();
        return false;
    }
    // QEMU creates the socket files itself some time after it starts. Wait for both, but no longer
    // than 10 s and not past QEMU's end; if they are still missing, connecting below fails and
    // reports it with the log's tail.
    const QDeadlineTimer deadline(10000);
    while (
        !deadline.hasExpired() && running() && (!QFile::exists(qmpPath) || !QFile::exists(control)))
        QThread::msleep(20);
    m_qmp.connectToServer(qmpPath);
    m_control.connectToServer(control);
    if (!m_qmp.waitForConnected(5000) || !m_control.waitForConnected(5000)) {
        m_error = QStringLiteral("QEMU's sockets did not open: %1; %2")
                      .arg(m_qmp.errorString(), QString::fromLocal8Bit(readFileTail()));
        return false;
    }
    // A QMP session accepts no other command until this one has been answered. The greeting that
    // precedes the answer is skipped in qmp().
    return !qmp(R"({"execute":"qmp_capabilities"})").isNull();
}

// The last 2000 bytes of QEMU's log, or nothing when it cannot be opened: it is meant for an error
// text, so it reports no failure of its own.
QByteArray Guest::readFileTail() const
{
    QFile log(QDir(m_setup.directory).filePath(QStringLiteral("qemu.log")));
    return log.open(QIODevice::ReadOnly) ? log.readAll().right(2000) : QByteArray();
}

// Takes one line off the front of `buffer`, reading more from the socket when it holds no line
// end. With "a b=1\r\nc" buffered, `line` becomes "a b=1" and "c" stays for the next call, so each
// socket must keep to its own buffer.
bool Guest::readLine(
    QLocalSocket *socket, QByteArray *buffer, QByteArray *line, qint64 timeout) const
{
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        // The buffer is looked at before the deadline and QEMU's state, so lines that have already
        // arrived are still delivered after the time is up or QEMU has ended.
        const int end = buffer->indexOf('\n');
        if (end >= 0) {
            *line = buffer->left(end).trimmed();
            buffer->remove(0, end + 1);
            return true;
        }
        if (deadline.hasExpired() || !running() || socket->state() != QLocalSocket::ConnectedState)
            return false;
        // Waits in slices of 1 to 200 ms, so that the conditions above are checked again during a
        // long timeout: with 5000 ms left it waits 200, with 50 left it waits 50.
        if (socket->waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), 200))))
            buffer->append(socket->readAll());
    }
}

Fields Guest::waitFor(const QString &word, qint64 timeout)
{
    // One deadline for the whole call: each line read gets the time that remains, so a talkative
    // guest cannot extend it.
    const QDeadlineTimer deadline(timeout);
    QByteArray line;
    while (readLine(&m_control, &m_controlBuffer, &line, deadline.remainingTime())) {
        Fields fields(QString::fromUtf8(line));
        if (fields.isEmpty())
            continue;
        // The matching line is kept as well. Lines passed over are consumed: after "ready" and
        // then "playing", waiting for "playing" takes both, and a later wait for "ready" needs a
        // new one.
        m_lines.append(QString::fromUtf8(line));
        if (fields.word() == word)
            return fields;
    }
    // The same false from readLine() covers a timeout and QEMU's end; running() tells which text
    // fits.
    m_error = running() ? QStringLiteral("no \"%1\" from the guest in %2 ms").arg(word).arg(timeout)
                        : QStringLiteral("QEMU ended (%1) while waiting for \"%2\"")
                              .arg(m_qemu ? m_qemu->exitCode() : -1)
                              .arg(word);
    return {};
}

// True means that the bytes left for the socket within 5 s, not that the guest has read them. An
// answer has to be awaited with waitFor().
bool Guest::send(const QByteArray &line)
{
    m_control.write(line + '\n');
    return m_control.waitForBytesWritten(5000);
}

// Sends one command and takes the next "return" or "error" as its reply. Commands carry no id, so
// replies are matched by order alone and one exchange must end before the next begins. The result
// is wrapped again as {"return":...}, so even an empty answer is not null and callers can test
// isNull().
QByteArray Guest::qmp(const QByteArray &command, qint64 timeout)
{
    if (!running()) {
        m_error = QStringLiteral("QEMU is not running");
        return {};
    }
    m_qmp.write(command + '\n');
    m_qmp.waitForBytesWritten(5000);
    const QDeadlineTimer deadline(timeout);
    QByteArray line;
    while (readLine(&m_qmp, &m_qmpBuffer, &line, deadline.remainingTime())) {
        const QJsonObject reply = QJsonDocument::fromJson(line).object();
        // Events ("event") and the greeting ("QMP") come between replies.
        if (reply.contains(QStringLiteral("return")))
            return QJsonDocument(
                QJsonObject {{QStringLiteral("return"), reply.value(QStringLiteral("return"))}})
                .toJson(QJsonDocument::Compact);
        if (reply.contains(QStringLiteral("error"))) {
            m_error = QStringLiteral("QMP %1: %2")
                          .arg(QString::fromUtf8(command), QString::fromUtf8(line));
            return {};
        }
    }
    m_error = QStringLiteral("no QMP reply to %1 in %2 ms%3")
                  .arg(QString::fromUtf8(command))
                  .arg(timeout)
                  .arg(running() ? QString() : QStringLiteral(": QEMU ended"));
    return {};
}

QImage Guest::screendump(const QString &name)
{
    const QString path = QDir(m_setup.directory).filePath(name + QStringLiteral(".ppm"));
    // Without this, an older picture of the same name could be loaded in place of the new one.
    QFile::remove(path);
    if (qmp(QStringLiteral(R"({"execute":"screendump","arguments":{"filename":"%1"}})")
                .arg(path)
                .toUtf8())
            .isNull())
        return {};
    QImage image(path);
    if (image.isNull())
        m_error = QStringLiteral("the screendump %1 does not load").arg(path);
    // One pixel format for callers, whatever the loader chose; a null image stays null.
    return image.convertToFormat(QImage::Format_RGB32);
}

// The keys go out in a single send-key command, which holds them down together: "ctrl" and "q"
// make one chord, not two strokes. Typing in sequence takes one call per key.
bool Guest::sendKeys(const QStringList &keys)
{
    QStringList codes;
    for (const QString &key : keys)
        codes.append(QStringLiteral(R"({"type":"qcode","data":"%1"})").arg(key));
    return !qmp(QStringLiteral(R"({"execute":"send-key","arguments":{"keys":[%1]}})")
                    .arg(codes.join(QLatin1Char(',')))
                    .toUtf8())
                .isNull();
}

bool Guest::movePointer(int x, int y, int width, int height)
{
    // The tablet's axes span 0..0x7fff over the output.
    const int ax = int(qint64(x) * 0x7fff / qMax(1, width - 1));
    // The last pixel maps to the end of the axis, hence the size less one: in a width of 1280, x =
    // 1279 gives 32767 and x = 640 gives 16396. qMax() keeps an output one pixel wide or high from
    // dividing by zero.
    const int ay = int(qint64(y) * 0x7fff / qMax(1, height - 1));
    return !qmp(QStringLiteral(R"({"execute":"input-send-event","arguments":{"events":[)"
                               R"({"type":"abs","data":{"axis":"x","value":%1}},)"
                               R"({"type":"abs","data":{"axis":"y","value":%2}}]}})")
                    .arg(ax)
                    .arg(ay)
                    .toUtf8())
                .isNull();
}

// Recording is a command of the human monitor, so it is passed through QMP as text. "speakers" is
// the id of the audio device set up in start().
bool Guest::startRecording(const QString &path)
{
    return !qmp(QStringLiteral(R"({"execute":"human-monitor-command","arguments":)"
                               R"({"command-line":"wavcapture %1 speakers 44100 16 2"}})")
                    .arg(path)
                    .toUtf8())
                .isNull();
}

// 0 is the capture's index in the monitor's list, which fits one recording at a time.
bool Guest::stopRecording()
{
    return !qmp(
        R"({"execute":"human-monitor-command","arguments":{"command-line":"stopcapture 0"}})")
                .isNull();
}

qint64 Guest::peakMemory() const
{
    if (!running())
        return m_peak;
    QFile status(QStringLiteral("/proc/%1/status").arg(m_qemu->processId()));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            // The kernel's high-water mark, so a single late reading covers the whole run. "VmHWM:
            // 812344 kB" is cut to "812344 kB" and then to 812344.
            if (line.startsWith("VmHWM:"))
                m_peak = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return m_peak;
}

void Guest::stop()
{
    if (!running())
        return;
    // Read now, since the process's status under /proc goes away with it; later calls return this
    // value.
    peakMemory();
    // Written directly and not through qmp(), because the process's end is what is awaited, not a
    // reply.
    m_qmp.write(R"({"execute":"quit"})"
                "\n");
    m_qmp.waitForBytesWritten(2000);
    if (!m_qemu->waitForFinished(10000)) {
        m_qemu->kill();
        m_qemu->waitForFinished(5000);
    }
}

QString Guest::consoleTail(int count) const
{
    QFile file(QDir(m_setup.directory).filePath(QStringLiteral("console.log")));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(no console)");
    const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
    // The text normally ends in a line end, so the split leaves an empty last entry, which the
    // extra 1 allows for: 20 lines give 21 entries, and a count of 15 starts at entry 5.
    return lines.mid(qMax(0, lines.size() - count - 1)).join(QLatin1Char('\n'));
}

#ifndef GUEST_H
#define GUEST_H

// A guest: a virtual machine booted from a cached image (tests/roots/guest.sh) under QEMU's
// emulation, with its virtio GPU's scanout read by QMP screendumps, its HD audio output recorded
// by QEMU, its keyboard driven by QMP send-key, and two serial lines: the console, kept in a file,
// and the control channel, whose guest end (harness/guest/run/channel.py) speaks lines "word
// key=value ...". QEMU is tied to the process that starts it, and whatever it made lives in the
// guest's directory, so nothing outlives a test, however it ends.
#include "base/lines.h"

#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

struct GuestSetup
{
    QString image; // the directory guest.sh keeps: disk.img, vmlinuz, initrd.img
    QString desktop; // the session LightDM logs into (redpulse.desktop= on the kernel's line)
    QString deb; // the package the guest installs at boot
    QString files; // the guest's files for this boot (harness/guest/run), handed over with it
    QString directory; // where the guest's files go (sockets, console, recordings)
    int cpus = 2;
    int memory = 2048; // MiB
    QStringList kernelArguments; // more, for the guest's kernel
};

class Guest
{
public:
    explicit Guest(GuestSetup setup);
    ~Guest();
    Guest(const Guest &) = delete;
    Guest &operator=(const Guest &) = delete;

    // Starts QEMU and connects to its QMP and control sockets; false with error() saying why.
    bool start();
    // The next control line whose word is `word`, waiting at most `timeout` ms; an empty record
    // once it is past, or QEMU ended, with error() saying which. Lines of other words are kept in
    // lines().
    Fields waitFor(const QString &word, qint64 timeout);
    bool send(const QByteArray &line);
    // A QMP command's "return" (as JSON text), or a null array with error() saying why.
    QByteArray qmp(const QByteArray &command, qint64 timeout = 20000);
    // The scanout now, or a null image with error() saying why.
    QImage screendump(const QString &name);
    bool sendKeys(const QStringList &keys);
    // The pointer moved to (x, y) of an output of `width` x `height`, by the absolute tablet.
    bool movePointer(int x, int y, int width, int height);
    // Starts and stops a recording of what the guest plays, into `path` (44.1 kHz, 16 bit,
    // stereo: the suites' format).
    bool startRecording(const QString &path);
    bool stopRecording();
    // Ends QEMU: a clean quit, so that its recordings are whole, else a kill.
    void stop();

    bool running() const;
    QString error() const { return m_error; }
    QStringList lines() const { return m_lines; }
    // The console's last `count` lines, for a failure's report.
    QString consoleTail(int count = 15) const;
    QString directory() const { return m_setup.directory; }
    // QEMU's largest resident set so far (kB), from its status.
    qint64 peakMemory() const;

private:
    QByteArray readFileTail() const;
    bool readLine(QLocalSocket *socket, QByteArray *buffer, QByteArray *line, qint64 timeout) const;

    GuestSetup m_setup;
    std::unique_ptr<QProcess> m_qemu;
    QLocalSocket m_qmp;
    QLocalSocket m_control;
    QByteArray m_qmpBuffer;
    QByteArray m_controlBuffer;
    QStringList m_lines;
    QString m_error;
    // Read from QEMU's status whenever asked, and kept once it ended.
    mutable qint64 m_peak = 0;
};

#endif // GUEST_H

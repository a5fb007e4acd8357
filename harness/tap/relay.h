#ifndef TAP_RELAY_H
#define TAP_RELAY_H

// The tap's relay: it listens on a Unix socket and, for each client it accepts, connects to the
// compositor's socket and forwards every chunk it reads, with its descriptors, in one sendmsg,
// both ways, at once; what each chunk's messages do it hands to the client's Follower first. One
// poll loop serves every client; a client whose messages are malformed is closed, both ends,
// and the others go on.
#include "tap/judge.h"

#include <QString>

#include <memory>
#include <vector>

class Relay
{
public:
    struct Options
    {
        QString listen; // a path, or a name in $XDG_RUNTIME_DIR
        QString connect; // the compositor's socket, likewise
        QString out; // the directory of tap.log and of the failing frames' PNG files
        QString name = QStringLiteral("redpulse"); // the app_id or title whose frames it judges
        int workers = 0; // judging threads; 0: one per core it may run on, at most 3
        int queued = 0; // frames waiting for a judge at most; 0: two per worker
        int keep = 5; // failing frames kept as PNG files, per client
    };

    explicit Relay(const Options &options);
    ~Relay();
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    // Opens the log and listens. Returns what went wrong, or an empty string.
    QString listen();
    // One round of the loop: waits up to `timeout` ms (-1: for ever) for a socket or `wake` to be
    // ready, and serves what is. Returns how many sockets it served, or -1 once `wake` is
    // readable.
    int step(int timeout, int wake = -1);
    // Hangs up on every client, forwarding what it has read of them, stops listening, and waits
    // until every frame is judged and every line written.
    void stop();
    // Until every frame committed so far is judged and its line written.
    void waitWritten();

    int clients() const;
    QString socketPath() const { return m_socketPath; }
    QString logPath() const;

private:
    struct Connection;
    struct Direction;

    void accept();
    bool receive(Connection &connection, bool fromClient);
    bool flush(Connection &connection, bool toServer);
    void flushFor(Connection &connection, bool toServer, int milliseconds);
    void fail(Connection &connection, qint64 at, const QString &what);
    void hangUp(Connection &connection, qint64 at, const char *by);

    Options m_options;
    QString m_socketPath;
    QString m_compositorPath;
    int m_listener = -1;
    Log m_log;
    std::unique_ptr<Judge> m_judge;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::vector<unsigned char> m_buffer;
};

#endif // TAP_RELAY_H

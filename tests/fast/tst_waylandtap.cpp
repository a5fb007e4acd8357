// The Wayland tap between a fake client and a fake compositor (waylandkit.h): what it relays, the
// frames it judges, the malformed input it refuses, the descriptors it keeps.
#include "waylandkit.h"

#include <QtTest>

using namespace WaylandKit;

class TestWaylandTap : public QObject
{
    Q_OBJECT

private slots:
    void tables();
    void frames_data();
    void frames();
    void paced();
    void malformed_data();
    void malformed();
    void unfollowedRelayedAsItIs();
    void descriptorsComeWithTheirMessages();
    void descriptorsClosedWithTheirObjects();
    void hangupAfterTheLastFrame();
    void compositorUnreachable();
};

// The core interfaces are libwayland-client's own tables; an interface two protocol files
// define is taken once, from stable before unstable.
void TestWaylandTap::tables()
{
    QCOMPARE(Protocol::find("wl_surface"), &wl_surface_interface);
    QCOMPARE(Protocol::find("wl_registry"), &wl_registry_interface);
    const wl_interface *xdgSurface = Protocol::find("xdg_surface");
    QVERIFY(xdgSurface);
    // Stable xdg-shell's xdg_surface makes toplevels; xdg-shell v5's has no such request.
    QCOMPARE(Protocol::request(xdgSurface, "get_toplevel"), 1);
    QVERIFY(Protocol::find("wp_viewporter"));
    QVERIFY(Protocol::find("zwp_linux_dmabuf_v1"));
    QVERIFY(!Protocol::find("zzz_unknown_v1"));
    QSet<QByteArray> names;
    for (const wl_interface *each : Protocol::interfaces())
        names.insert(each->name);
    QCOMPARE(names.size(), int(Protocol::interfaces().size()));
}

void TestWaylandTap::frames_data()
{
    QTest::addColumn<QSize>("logical");
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("diameter");
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<int>("dx");
    QTest::addColumn<quint32>("format");
    QTest::addColumn<QSize>("buffer"); // empty: logical times scale
    QTest::addColumn<int>("stride"); // -1: no padding
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("resized");
    QTest::addColumn<QByteArray>("appId");
    QTest::addColumn<int>("transform"); // the output's
    QTest::addColumn<QString>("fault"); // empty: a true frame

    const QSize size(160, 120);
    const QRgb red = qRgb(0xaa, 0, 0);
    QTest::newRow("true frame") << size << 1 << 57 << red << 0 << argb8888 << QSize() << -1 << 0
                                << false << QByteArray("redpulse") << 0 << QString();
    QTest::newRow("padded rows at an offset")
        << size << 1 << 90 << red << 0 << xrgb8888 << QSize() << 160 * 4 + 96 << 4096 << false
        << QByteArray("redpulse") << 0 << QString();
    QTest::newRow("in a grown pool") << size << 1 << 33 << red << 0 << argb8888 << QSize() << -1
                                     << 80000 << true << QByteArray("redpulse") << 0 << QString();
    QTest::newRow("scale 2") << size << 2 << 101 << red << 0 << argb8888 << QSize() << -1 << 0
                             << false << QByteArray("redpulse") << 0 << QString();
    QTest::newRow("disc of #ab0000")
        << size << 1 << 57 << qRgb(0xab, 0, 0) << 0 << argb8888 << QSize() << -1 << 0 << false
        << QByteArray("redpulse") << 0 << QStringLiteral("colour");
    QTest::newRow("disc 1 px off centre")
        << size << 1 << 57 << red << 1 << argb8888 << QSize() << -1 << 0 << false
        << QByteArray("redpulse") << 0 << QStringLiteral("offcentre");
    QTest::newRow("buffer not the configured size")
        << size << 1 << 57 << red << 0 << argb8888 << QSize(150, 120) << -1 << 0 << false
        << QByteArray("redpulse") << 0 << QStringLiteral("size");
    QTest::newRow("buffer not the configured size, of #ab0000")
        << size << 1 << 57 << qRgb(0xab, 0, 0) << 0 << argb8888 << QSize(150, 120) << -1 << 0
        << false << QByteArray("redpulse") << 0 << QStringLiteral("size");
    QTest::newRow("output turned a quarter")
        << size << 1 << 57 << red << 0 << argb8888 << QSize() << -1 << 0 << false
        << QByteArray("redpulse") << 1 << QString();
    QTest::newRow("another program") << size << 1 << 57 << red << 0 << argb8888 << QSize() << -1
                                     << 0 << false << QByteArray("other") << 0 << QString();
}

// A frame committed through the tap is judged from the tap's own copy: a true one reported with
// its diameter, a wrong one as a fault with its PNG file kept, pixel for pixel what was sent.
void TestWaylandTap::frames()
{
    QFETCH(QSize, logical);
    QFETCH(int, scale);
    QFETCH(int, diameter);
    QFETCH(QRgb, colour);
    QFETCH(int, dx);
    QFETCH(quint32, format);
    QFETCH(QSize, buffer);
    QFETCH(int, stride);
    QFETCH(int, offset);
    QFETCH(bool, resized);
    QFETCH(QByteArray, appId);
    QFETCH(int, transform);
    QFETCH(QString, fault);

    Tap tap;
    QVERIFY(tap.start());
    Tap::Pair pair = tap.connect();
    QVERIFY(pair.compositor);
    // A panel turned a quarter has a mode on its side.
    const QSize mode = transform % 2 ? (logical * scale).transposed() : logical * scale;
    standardClient(tap, pair, mode, scale, logical, appId, transform);
    const QSize size = buffer.isEmpty() ? logical * scale : buffer;
    const QImage image = paintedFrame(size, diameter, colour, dx, scale);
    quint32 next = Id::firstFree;
    const qint64 before = monotonicNow();
    commitFrame(tap, pair, image, format, next, scale, stride, offset, resized ? 4096 : -1,
        resized ? offset + qint64(size.height()) * size.width() * 4 : -1);
    const qint64 after = monotonicNow();

    const QStringList frames = tap.lines(QStringLiteral("frame"));
    if (appId != "redpulse") {
        QCOMPARE(frames, QStringList());
        QCOMPARE(tap.lines(QStringLiteral("toplevel")).size(), 1);
        return;
    }
    QCOMPARE(frames.size(), 1);
    const QString &line = frames.first();
    QCOMPARE(value(line, QStringLiteral("pid")), QString::number(::getpid()));
    QCOMPARE(value(line, QStringLiteral("n")), QStringLiteral("1"));
    QVERIFY2(value(line, QStringLiteral("at")).toLongLong() >= before
            && value(line, QStringLiteral("at")).toLongLong() <= after,
        qPrintable(line));
    QCOMPARE(value(line, QStringLiteral("paced")), QStringLiteral("-1"));
    QCOMPARE(value(line, QStringLiteral("size")),
        QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
    QCOMPARE(value(line, QStringLiteral("scale")), QString::number(scale));
    QCOMPARE(value(line, QStringLiteral("damage")), QStringLiteral("full"));
    if (fault.isEmpty()) {
        QCOMPARE(value(line, QStringLiteral("d")), QString::number(diameter));
        QCOMPARE(value(line, QStringLiteral("fault")), QString());
        return;
    }
    // A frame of another size is judged as one of its own size too: its pixels' diameter.
    const bool ownSize = fault == QLatin1String("size") && colour == qRgb(0xaa, 0, 0) && dx == 0;
    QCOMPARE(value(line, QStringLiteral("d")),
        ownSize ? QString::number(diameter) : QStringLiteral("-1"));
    QCOMPARE(value(line, QStringLiteral("fault")), fault);
    const QImage kept(value(line, QStringLiteral("file")));
    QVERIFY2(!kept.isNull(), qPrintable(line));
    QCOMPARE(
        kept.convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));
    QVERIFY(tap.lines(QStringLiteral("hangup")).isEmpty());
}

// A frame's `paced` is when the done of the callback the previous commit asked for reached the
// client, if that came before the commit.
void TestWaylandTap::paced()
{
    SetUp setUp;
    QVERIFY(setUp.start());
    auto &[tap, pair, size] = setUp;
    quint32 next = Id::firstFree;
    quint32 first = 0;
    commitFrame(tap, pair, paintedFrame(size, 10, qRgb(0xaa, 0, 0), 0, 1), argb8888, next, 1, -1, 0,
        -1, -1, &first);
    // Committed again before the first callback is done: not paced either.
    quint32 second = 0;
    commitFrame(tap, pair, paintedFrame(size, 11, qRgb(0xaa, 0, 0), 0, 1), argb8888, next, 1, -1, 0,
        -1, -1, &second);
    const qint64 before = monotonicNow();
    pair.compositor->send(
        Message(second, Op::done).u(1234) + Message(Id::display, Op::deleteId).u(second));
    tap.pump();
    const qint64 delivered = monotonicNow();
    QVERIFY(pair.client->read());
    QCOMPARE(pair.client->received().right(24),
        QByteArray(
            Message(second, Op::done).u(1234) + Message(Id::display, Op::deleteId).u(second)));
    // The first callback's done, late: it was asked for by a commit before the last.
    pair.compositor->send(Message(first, Op::done).u(1235));
    tap.pump();
    commitFrame(tap, pair, paintedFrame(size, 12, qRgb(0xaa, 0, 0), 0, 1), argb8888, next);
    commitFrame(tap, pair, paintedFrame(size, 13, qRgb(0xaa, 0, 0), 0, 1), argb8888, next);

    const QStringList frames = tap.lines(QStringLiteral("frame"));
    QCOMPARE(frames.size(), 4);
    QCOMPARE(value(frames.at(0), QStringLiteral("paced")), QStringLiteral("-1"));
    QCOMPARE(value(frames.at(1), QStringLiteral("paced")), QStringLiteral("-1"));
    const qint64 paced = value(frames.at(2), QStringLiteral("paced")).toLongLong();
    QVERIFY2(paced >= before && paced <= delivered, qPrintable(frames.at(2)));
    QVERIFY(paced <= value(frames.at(2), QStringLiteral("at")).toLongLong());
    // The third commit asked for no callback.
    QCOMPARE(value(frames.at(3), QStringLiteral("paced")), QStringLiteral("-1"));
    for (int i = 0; i < frames.size(); ++i)
        QCOMPARE(value(frames.at(i), QStringLiteral("d")), QString::number(10 + i));
}

void TestWaylandTap::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("fromCompositor");
    QTest::addColumn<int>("descriptors"); // memory files sent with the bytes
    QTest::addColumn<qint64>("fileSize"); // theirs
    QTest::addColumn<bool>("hangUp"); // the sender hangs up after them
    QTest::addColumn<QString>("what");

    const quint32 free = Id::firstFree;
    const QByteArray header = Message(Id::display, Op::sync).u(free).bytes();
    QTest::newRow("shorter than a header")
        << Message(Id::display, Op::sync).raw(QByteArray(4, '\0')).bytes(4) << false << 0
        << qint64(0) << false << QStringLiteral("a message of 4 bytes, shorter than its header");
    QTest::newRow("not whole words")
        << Message(Id::display, Op::sync).raw(QByteArray(4, '\0')).bytes(10) << false << 0
        << qint64(0) << false << QStringLiteral("a message of 10 bytes, not a whole number");
    QTest::newRow("larger than the buffer")
        << Message(Id::display, Op::sync).u(free).bytes(4100) << false << 0 << qint64(0) << false
        << QStringLiteral("a message of 4100 bytes, more than libwayland's buffer of 4096");
    QTest::newRow("unknown object") << QByteArray(Message(99, 0).u(free)) << false << 0 << qint64(0)
                                    << false << QStringLiteral("unknown object 99 in a request");
    QTest::newRow("opcode out of range")
        << QByteArray(Message(Id::display, 7).u(free)) << false << 0 << qint64(0) << false
        << QStringLiteral("opcode 7 out of range for wl_display (2 requests)");
    QTest::newRow("string past the end") << QByteArray(
        Message(Id::registry, Op::bind).u(1).u(64).raw(QByteArray("wl_shm\0\0", 8)).u(1).u(free))
                                         << false << 0 << qint64(0) << false
                                         << QStringLiteral("a string past the end of bind");
    QTest::newRow("array past the end")
        << QByteArray(Message(Id::toplevel, Op::configure).i(160).i(120).u(64).u(fullscreenState))
        << true << 0 << qint64(0) << false
        << QStringLiteral("xdg_toplevel@8: an array past the end of configure");
    QTest::newRow("event to an unknown object")
        << QByteArray(Message(77, 0).u(1)) << true << 0 << qint64(0) << false
        << QStringLiteral("unknown object 77 in an event");
    QTest::newRow("hung up inside a message")
        << header.left(10) << false << 0 << qint64(0) << true
        << QStringLiteral("the client hung up inside a message, 10 bytes of 12");
    QTest::newRow("compositor hung up inside a message")
        << QByteArray(Message(Id::display, Op::deleteId).u(3)).left(4) << true << 0 << qint64(0)
        << true << QStringLiteral("the compositor hung up inside a message, 4 bytes of a header");
    QTest::newRow("no descriptor for a pool")
        << QByteArray(Message(Id::shm, Op::createPool).u(free).i(4096)) << false << 0 << qint64(0)
        << false << QStringLiteral("wl_shm@3: no descriptor for create_pool");
    QTest::newRow("pool smaller than a buffer")
        << QByteArray(Message(Id::shm, Op::createPool).u(free).i(4096)
               + Message(free, Op::createBuffer).u(free + 1).i(0).i(64).i(64).i(256).u(argb8888))
        << false << 1 << qint64(4096) << false
        << QStringLiteral("buffer 11 of 64x64 at offset 0 with stride 256 past a pool of 4096");
    QTest::newRow("pool's file shorter than its buffer")
        << QByteArray(Message(Id::shm, Op::createPool).u(free).i(65536)
               + Message(free, Op::createBuffer).u(free + 1).i(0).i(64).i(64).i(256).u(argb8888)
               + Message(Id::surface, Op::attach).u(free + 1).i(0).i(0)
               + Message(Id::surface, Op::commit))
        << false << 1 << qint64(4096) << false
        << QStringLiteral("ending at 16384 past its pool's file of 4096 bytes");
    QTest::newRow("truncated control message")
        << header << false << 40 << qint64(4096) << false
        << QStringLiteral("a truncated control message from the client");
}

// Malformed input: one `error` line that says what was wrong, both ends of that client closed,
// and another client still relayed.
void TestWaylandTap::malformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, fromCompositor);
    QFETCH(int, descriptors);
    QFETCH(qint64, fileSize);
    QFETCH(bool, hangUp);
    QFETCH(QString, what);

    Tap tap;
    QVERIFY(tap.start());
    Tap::Pair other = tap.connect();
    Tap::Pair pair = tap.connect();
    QVERIFY(other.compositor && pair.compositor);
    const QSize size(160, 120);
    standardClient(tap, pair, size, 1, size);
    QVERIFY(pair.compositor->read() && pair.client->read());

    QVector<int> fds;
    for (int i = 0; i < descriptors; ++i)
        fds.append(memoryFile(fileSize));
    End &sender = fromCompositor ? *pair.compositor : *pair.client;
    QVERIFY(sender.send(bytes, fds));
    for (const int fd : fds)
        ::close(fd);
    if (hangUp)
        sender.close();
    const int before
        = fromCompositor ? pair.client->received().size() : pair.compositor->received().size();
    tap.pump();

    const QStringList errors = tap.lines(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(value(errors.first(), QStringLiteral("pid")), QString::number(::getpid()));
    QVERIFY2(
        value(errors.first(), QStringLiteral("what")).contains(what), qPrintable(errors.first()));
    // Both ends closed, and nothing of the malformed chunk forwarded; but what came before a
    // hangup went on as it came, before the tap could know.
    if (!hangUp || fromCompositor)
        QVERIFY(!pair.client->read());
    if (!hangUp || !fromCompositor)
        QVERIFY(!pair.compositor->read());
    QCOMPARE(fromCompositor ? pair.client->received().size() : pair.compositor->received().size(),
        before + (hangUp ? bytes.size() : 0));
    QCOMPARE(tap.relay().clients(), 1);

    const QByteArray sync = Message(Id::display, Op::sync).u(2);
    QVERIFY(other.client->send(sync));
    tap.pump();
    QVERIFY(other.compositor->read());
    QCOMPARE(other.compositor->received(), sync);
}

// A message of an interface the tap has no table for goes on byte for byte, both ways, and the
// tap names the interface once.
void TestWaylandTap::unfollowedRelayedAsItIs()
{
    Tap tap;
    QVERIFY(tap.start());
    Tap::Pair pair = tap.connect();
    QByteArray sent = Message(Id::display, Op::getRegistry).u(Id::registry);
    pair.client->send(sent);
    tap.pump();
    const QByteArray global = Message(Id::registry, Op::global).u(1).s("zzz_unknown_v1").u(3);
    pair.compositor->send(global);
    tap.pump();
    const QByteArray requests[] = {
        Message(Id::registry, Op::bind).u(1).s("zzz_unknown_v1").u(3).u(3),
        Message(3, 0).u(0xdeadbeef).s("anything"),
        // A request of it that makes an object the tap cannot know of, and one to that object.
        Message(3, 5).u(4).raw(QByteArray(20, 'x')),
        Message(4, 1).u(7),
    };
    for (const QByteArray &request : requests) {
        pair.client->send(request);
        sent += request;
        tap.pump();
    }
    const QByteArray event = Message(4, 2).u(1).u(2).u(3);
    pair.compositor->send(event);
    tap.pump();
    QVERIFY(pair.compositor->read() && pair.client->read());
    QCOMPARE(pair.compositor->received(), sent);
    QCOMPARE(pair.client->received(), global + event);
    const QStringList unfollowed = tap.lines(QStringLiteral("unfollowed"));
    QCOMPARE(unfollowed.size(), 1);
    QCOMPARE(
        value(unfollowed.first(), QStringLiteral("interface")), QStringLiteral("zzz_unknown_v1"));
    QCOMPARE(tap.lines(QStringLiteral("error")), QStringList());
}

// Each chunk goes on with its descriptors in one sendmsg: they reach the compositor with the
// bytes they came with, never after their message, each the same file.
void TestWaylandTap::descriptorsComeWithTheirMessages()
{
    SetUp setUp;
    QVERIFY(setUp.start());
    auto &[tap, pair, size] = setUp;
    QVERIFY(pair.compositor->read());
    const int already = pair.compositor->chunks().size();

    QVector<int> files;
    QByteArray three;
    for (quint32 i = 0; i < 3; ++i) {
        files.append(memoryFile(4096));
        three += Message(Id::shm, Op::createPool).u(Id::firstFree + i).i(4096);
    }
    QVERIFY(pair.client->send(three, files));
    tap.pump();
    // A message whose descriptor comes with its first bytes, and the rest after.
    files.append(memoryFile(8192));
    const QByteArray split = Message(Id::shm, Op::createPool).u(Id::firstFree + 3).i(8192);
    QVERIFY(pair.client->send(split.left(6), {files.last()}));
    tap.pump();
    QVERIFY(pair.client->send(split.mid(6)));
    tap.pump();

    QVERIFY(pair.compositor->read());
    const QVector<End::Chunk> chunks = pair.compositor->chunks().mid(already);
    QCOMPARE(chunks.size(), 3);
    QCOMPARE(chunks.at(0).bytes, three);
    QCOMPARE(chunks.at(0).fds.size(), 3);
    QCOMPARE(chunks.at(1).bytes, split.left(6));
    QCOMPARE(chunks.at(1).fds.size(), 1);
    QCOMPARE(chunks.at(2).bytes, split.mid(6));
    QCOMPARE(chunks.at(2).fds.size(), 0);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(inode(chunks.at(0).fds.at(i)), inode(files.at(i)));
    QCOMPARE(inode(chunks.at(1).fds.at(0)), inode(files.at(3)));
    for (const int fd : files)
        ::close(fd);
    QCOMPARE(tap.lines(QStringLiteral("error")), QStringList());
}

// The descriptors the tap keeps are closed with the objects that hold them: a pool's when the
// pool and its buffers are all destroyed, so that many pools leave the count as it was.
void TestWaylandTap::descriptorsClosedWithTheirObjects()
{
    SetUp setUp;
    QVERIFY(setUp.start());
    auto &[tap, pair, size] = setUp;
    QVERIFY(pair.compositor->read());
    const int before = openDescriptors();

    const int pools = 200;
    quint32 next = Id::firstFree;
    QByteArray destroyPools;
    QByteArray destroyBuffers;
    for (int i = 0; i < pools; ++i) {
        const int fd = memoryFile(4096);
        const quint32 pool = next++;
        const quint32 buffer = next++;
        QVERIFY(pair.client->send(Message(Id::shm, Op::createPool).u(pool).i(4096)
                + Message(pool, Op::createBuffer).u(buffer).i(0).i(32).i(32).i(128).u(argb8888),
            {fd}));
        ::close(fd);
        tap.pump();
        // The compositor's copy, which is this process's too.
        QVERIFY(pair.compositor->read());
        pair.compositor->dropDescriptors();
        destroyPools += Message(pool, Op::poolDestroy);
        destroyBuffers += Message(buffer, Op::bufferDestroy);
    }
    // One kept for each pool.
    QCOMPARE(openDescriptors() - before, pools);
    // A pool destroyed lives on in its buffers.
    QVERIFY(pair.client->send(destroyPools));
    tap.pump();
    QCOMPARE(openDescriptors() - before, pools);
    QVERIFY(pair.client->send(destroyBuffers));
    tap.pump();
    QCOMPARE(openDescriptors(), before);
    QCOMPARE(tap.lines(QStringLiteral("error")), QStringList());
}

// The last frames come just before the program's exit: the tap reads what the client sent before
// it hung up, judges it, forwards it, then closes both ends and says so.
void TestWaylandTap::hangupAfterTheLastFrame()
{
    SetUp setUp;
    QVERIFY(setUp.start());
    auto &[tap, pair, size] = setUp;
    const QImage image = paintedFrame(size, 77, qRgb(0xaa, 0, 0), 0, 1);
    const QByteArray pixels = rows(image, image.width() * 4);
    const int fd = memoryFile(pixels.size(), pixels);
    const quint32 pool = Id::firstFree;
    const quint32 buffer = Id::firstFree + 1;
    const QByteArray last = Message(Id::shm, Op::createPool).u(pool).i(int(pixels.size()))
        + Message(pool, Op::createBuffer).u(buffer).i(0).i(160).i(120).i(640).u(argb8888)
        + Message(Id::surface, Op::attach).u(buffer).i(0).i(0) + Message(Id::surface, Op::commit);
    QVERIFY(pair.compositor->read());
    const QByteArray earlier = pair.compositor->received();
    QVERIFY(pair.client->send(last, {fd}));
    ::close(fd);
    pair.client->close();
    tap.pump();

    QVERIFY(!pair.compositor->read());
    QCOMPARE(pair.compositor->received(), earlier + last);
    const QStringList lines = tap.lines();
    QVERIFY(lines.size() >= 2);
    QCOMPARE(value(lines.at(lines.size() - 2), QStringLiteral("d")), QStringLiteral("77"));
    const QString &hangup = lines.last();
    QVERIFY2(hangup.startsWith(QStringLiteral("hangup ")), qPrintable(hangup));
    QCOMPARE(value(hangup, QStringLiteral("frames")), QStringLiteral("1"));
    QCOMPARE(value(hangup, QStringLiteral("faults")), QStringLiteral("0"));
    QCOMPARE(value(hangup, QStringLiteral("by")), QStringLiteral("client"));
    QCOMPARE(tap.relay().clients(), 0);
}

// A client that connects while no compositor listens is told so by its connection's end, and
// the tap says why.
void TestWaylandTap::compositorUnreachable()
{
    Tap tap;
    QVERIFY(tap.start());
    tap.closeCompositor();
    End client;
    QVERIFY(client.connect(tap.relay().socketPath()));
    tap.pump();
    QVERIFY(!client.read());
    const QStringList errors = tap.lines(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(value(errors.first(), QStringLiteral("what"))
                 .startsWith(QStringLiteral("cannot reach the compositor")),
        qPrintable(errors.first()));
    QCOMPARE(tap.relay().clients(), 0);
}

QTEST_MAIN(TestWaylandTap)
#include "tst_waylandtap.moc"

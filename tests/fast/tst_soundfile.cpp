/*
 * Checks the committed sound file in two ways: its header and chunk layout byte by byte, and its
 * loudness over time from the decoded samples. initTestCase() loads the raw bytes and splits the
 * interleaved samples into one vector per channel, which the other tests only read. The level
 * tests turn frame ranges into RMS or peak values and compare them in decibels. The frame
 * constants tie the tests together, so a change in the sound's length, beat or cue point has to be
 * made there first.
 */
#include "checks/wavfile.h"

#include <QtTest>

#include <QtEndian>

#include <cmath>

// The committed start-up sound, read byte by byte and measured from its samples.
namespace {

constexpr int kRate = 44100;
constexpr int kPeriod = 17640; // 400 ms
constexpr int kFrames = 32 * kPeriod; // 12.8 s
constexpr int kCueFrame = 16 * kPeriod; // 6.4 s
constexpr int kLastBeat = 25; // 10.0 s
constexpr int kSilentFrom = 496125; // 11.25 s
constexpr int kDataOffset = 44;
// The sum of the parts: 44 bytes up to the samples, 564480 frames of 4 bytes, and a cue chunk of 8
// + 52 bytes, which makes 2258024.
constexpr int kFileSize = 2258024;
constexpr int kWindow = kRate / 50; // 20 ms

// Gives the bytes as they lie in the file whatever the host's byte order, so that header() can
// compare plain byte arrays.
QByteArray le16(quint16 v)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(v, bytes.data());
    return bytes;
}

QByteArray le32(quint32 v)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(v, bytes.data());
    return bytes;
}

// For amplitude ratios, not power: 0.5 gives about -6 dB. A ratio of 0 gives minus infinity, which
// fails every "at least" check.
double dB(double ratio)
{
    return 20 * std::log10(ratio);
}

} // namespace

class TestSoundFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void header_data();
    void header();
    void chunksInOrderWithNothingAfter();
    void fullLevelFromTheFirstSample();
    void peakNearFullScaleWithoutClipping();
    void onsetOnEveryBeat_data();
    void onsetOnEveryBeat();
    void onlyDecayAfterTheLastBeat();
    void silentForTheLastSeconds();
    void quieterFromTheCuePoint_data();
    void quieterFromTheCuePoint();

private:
    // RMS relative to full scale over frames [from, to); channel -1 is both.
    double rms(int from, int to, int channel = -1) const;
    int peak(int from, int to) const;

    QByteArray m_bytes;
    QVector<qint16> m_channels[2];
};

// Squares are summed as doubles, and for both channels the mean is taken over the samples of both,
// not over two finished levels. The range must not be empty, or the division is 0 / 0, and must
// lie within the kFrames loaded.
double TestSoundFile::rms(int from, int to, int channel) const
{
    double sum = 0;
    int count = 0;
    for (int c = 0; c < 2; ++c) {
        if (channel != -1 && channel != c)
            continue;
        for (int i = from; i < to; ++i)
            sum += double(m_channels[c].at(i)) * m_channels[c].at(i);
        count += to - from;
    }
    return std::sqrt(sum / count) / 32768;
}

// Samples are widened to int before qAbs(), because -32768 has no positive counterpart in 16 bits.
// The result can thus be 32768, which is exactly 0 dBFS.
int TestSoundFile::peak(int from, int to) const
{
    int result = 0;
    for (const QVector<qint16> &samples : m_channels) {
        for (int i = from; i < to; ++i)
            result = qMax(result, qAbs(int(samples.at(i))));
    }
    return result;
}

void TestSoundFile::initTestCase()
{
    QFile file(QStringLiteral(SOUND_FILE));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    m_bytes = file.readAll();
    const QVector<qint16> samples = wavSamples(m_bytes);
    // Guards the indexing below, which reads up to sample 2 * kFrames - 1. When it fails, Qt Test
    // runs none of the test functions.
    QVERIFY2(samples.size() >= kFrames * 2, "too short to hold the samples");
    for (int c = 0; c < 2; ++c) {
        m_channels[c].resize(kFrames);
        for (int i = 0; i < kFrames; ++i)
            m_channels[c][i] = samples.at(2 * i + c);
    }
}

void TestSoundFile::header_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("RIFF") << 0 << QByteArray("RIFF");
    QTest::newRow("RIFF size") << 4 << le32(kFileSize - 8);
    QTest::newRow("WAVE") << 8 << QByteArray("WAVE");
    QTest::newRow("fmt id") << 12 << QByteArray("fmt ");
    QTest::newRow("fmt size") << 16 << le32(16);
    QTest::newRow("format PCM") << 20 << le16(1);
    QTest::newRow("channels") << 22 << le16(2);
    QTest::newRow("sample rate") << 24 << le32(44100);
    QTest::newRow("byte rate") << 28 << le32(176400);
    QTest::newRow("block align") << 32 << le16(4);
    QTest::newRow("bits") << 34 << le16(16);
    QTest::newRow("data id") << 36 << QByteArray("data");
    QTest::newRow("data size") << 40 << le32(kFrames * 4);

    // The cue chunk starts right behind the samples, at byte 2257964. Its size of 52 is a 4-byte
    // count and two points of 24 bytes, hence the step of 24 below.
    const int cue = kDataOffset + kFrames * 4;
    QTest::newRow("cue id") << cue << QByteArray("cue ");
    QTest::newRow("cue size") << cue + 4 << le32(52);
    QTest::newRow("cue count") << cue + 8 << le32(2);
    const quint32 positions[] = {0, kCueFrame};
    for (quint32 id = 0; id < 2; ++id) {
        const int point = cue + 12 + 24 * int(id);
        const quint32 position = positions[id];
        const QByteArray name = "cue " + QByteArray::number(id);
        QTest::newRow(name + " id") << point << le32(id);
        QTest::newRow(name + " position") << point + 4 << le32(position);
        QTest::newRow(name + " chunk") << point + 8 << QByteArray("data");
        QTest::newRow(name + " chunk start") << point + 12 << le32(0);
        QTest::newRow(name + " block start") << point + 16 << le32(0);
        QTest::newRow(name + " sample offset") << point + 20 << le32(position);
    }
}

void TestSoundFile::header()
{
    QFETCH(int, offset);
    QFETCH(QByteArray, expected);
    // mid() returns fewer bytes when the file ends early, so a short file fails the comparison
    // instead of being read past its end.
    QCOMPARE(m_bytes.mid(offset, expected.size()), expected);
}

void TestSoundFile::chunksInOrderWithNothingAfter()
{
    QCOMPARE(m_bytes.size(), kFileSize);
    QStringList ids;
    QList<int> bodies;
    // The first chunk follows the 12 bytes of RIFF, size and WAVE. The value stands only if no
    // chunk is found.
    int end = 12;
    for (const WavChunk &chunk : wavChunks(m_bytes)) {
        ids << QString::fromLatin1(chunk.id);
        bodies << chunk.offset;
        end = chunk.offset + chunk.size;
    }
    QCOMPARE(ids, (QStringList {"fmt ", "data", "cue "}));
    QCOMPARE(bodies, (QList<int> {20, kDataOffset, kDataOffset + kFrames * 4 + 8}));
    QCOMPARE(end, m_bytes.size()); // no pad byte, no trailing chunk or garbage
}

void TestSoundFile::fullLevelFromTheFirstSample()
{
    QVERIFY(m_channels[0].first() != 0 || m_channels[1].first() != 0);
    // -6 dB is a peak of about 16423 out of 32768, reached within the first 441 frames.
    const double level = dB(peak(0, kRate / 100) / 32768.0);
    QVERIFY2(level >= -6, qPrintable(QString("first 10 ms peak %1 dBFS").arg(level)));
}

void TestSoundFile::peakNearFullScaleWithoutClipping()
{
    const double level = dB(peak(0, kFrames) / 32768.0);
    QVERIFY2(level >= -1, qPrintable(QString("peak %1 dBFS").arg(level)));

    for (int c = 0; c < 2; ++c) {
        int run = 0;
        for (int i = 0; i < kFrames; ++i) {
            // Counts neighbouring samples at either limit, and a lower one resets the count. One
            // or two in a row pass as a peak that just touches full scale; three are taken as a
            // flattened top.
            run = qAbs(int(m_channels[c].at(i))) >= 32767 ? run + 1 : 0;
            if (run == 3) // the message is built only on failure: this runs per sample
                QFAIL(qPrintable(QString("clipped at channel %1 frame %2").arg(c).arg(i)));
        }
    }
}

void TestSoundFile::onsetOnEveryBeat_data()
{
    QTest::addColumn<int>("beat");
    for (int beat = 0; beat <= kLastBeat; ++beat)
        QTest::addRow("%.1f s", beat * 0.4) << beat;
}

void TestSoundFile::onsetOnEveryBeat()
{
    QFETCH(int, beat);
    const int at = beat * kPeriod;
    const double level = dB(peak(at, at + kWindow) / 32768.0);
    QVERIFY2(level >= -6, qPrintable(QString("peak %1 dBFS after the beat").arg(level)));
    // The first beat has no window before it: at - kWindow would be -882. For the others, 12 dB
    // means about four times the RMS level of the 20 ms before.
    if (beat > 0) {
        const double rise = dB(rms(at, at + kWindow) / rms(at - kWindow, at));
        QVERIFY2(rise >= 12, qPrintable(QString("level rises only %1 dB").arg(rise)));
    }
}

void TestSoundFile::onlyDecayAfterTheLastBeat()
{
    // Past the final hit's attack, no 20 ms is much louder than the 20 ms before it: no onset,
    // also not on the beats at 10.4, 10.8 and 11.2 s.
    const int last = kLastBeat * kPeriod;
    // Starts two windows in, so that the first comparison is with the window from 20 to 40 ms and
    // the attack itself is left out.
    for (int at = last + 2 * kWindow; at + kWindow <= kSilentFrom; at += kWindow) {
        const double before = rms(at - kWindow, at);
        // Nothing can be set in proportion to silence; the division would be by zero.
        if (before == 0)
            break;
        const double rise = dB(rms(at, at + kWindow) / before);
        QVERIFY2(
            rise < 3, qPrintable(QString("%1 dB onset at %2 s").arg(rise).arg(double(at) / kRate)));
    }
    // Each beat period after the last one is well below the one before.
    for (int period = kLastBeat + 1; period * kPeriod < kSilentFrom; ++period) {
        const int at = period * kPeriod;
        const double drop = dB(rms(at - kPeriod, at) / rms(at, at + kPeriod));
        QVERIFY2(
            drop >= 6, qPrintable(QString("only %1 dB down at %2 s").arg(drop).arg(period * 0.4)));
    }
    // The cast keeps this from being an integer division, which would cut the ratio down to a
    // whole number.
    const double below = dB(double(peak(last, last + kPeriod)) / peak(last + kPeriod, kFrames));
    QVERIFY2(below >= 12, qPrintable(QString("peak after 10.4 s only %1 dB down").arg(below)));
}

void TestSoundFile::silentForTheLastSeconds()
{
    // Stays -1 if every frame is silent, which then fails the second check. The two checks
    // together put the last sounding frame from 11 s up to, but not including, 11.25 s.
    int lastSound = -1;
    for (int i = 0; i < kFrames; ++i) {
        if (m_channels[0].at(i) != 0 || m_channels[1].at(i) != 0)
            lastSound = i;
    }
    QVERIFY2(lastSound < kSilentFrom, qPrintable(QString("sound at frame %1").arg(lastSound)));
    // Decayed to silence, not cut off after the last hit.
    QVERIFY2(
        lastSound >= 11 * kRate, qPrintable(QString("silent from frame %1").arg(lastSound + 1)));
}

void TestSoundFile::quieterFromTheCuePoint_data()
{
    QTest::addColumn<int>("channel");
    QTest::newRow("both") << -1;
    QTest::newRow("left") << 0;
    QTest::newRow("right") << 1;
}

void TestSoundFile::quieterFromTheCuePoint()
{
    QFETCH(int, channel);
    // Compares the two halves of the file, 282240 frames each, the silent end included. The drop
    // must be 3.5 to 4.5 dB, and the rows for single channels keep one side from making up for the
    // other.
    const double drop = dB(rms(0, kCueFrame, channel) / rms(kCueFrame, kFrames, channel));
    QVERIFY2(qAbs(drop - 4) <= 0.5, qPrintable(QString("level drop %1 dB").arg(drop)));
}

QTEST_GUILESS_MAIN(TestSoundFile)

#include "tst_soundfile.moc"

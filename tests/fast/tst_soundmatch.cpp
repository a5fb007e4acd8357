// What the sound check makes of recordings built from the committed file: played once whole, cut
// by the run's end, and the ways a run can play it wrongly.
#include "checks/soundmatch.h"

#include <QtTest>

namespace {

constexpr qint64 kRate = Recording::sampleRate;

// `frames` frames of silence.
QVector<qint16> silence(qint64 frames)
{
    return QVector<qint16>(int(frames * Recording::channels), 0);
}

// The file's frames [from, to).
QVector<qint16> part(const QVector<qint16> &sound, qint64 from, qint64 to)
{
    return sound.mid(int(from * Recording::channels), int((to - from) * Recording::channels));
}

// `b` added to `a` from frame `at`, clipped as a sink mixes.
QVector<qint16> mixed(QVector<qint16> a, const QVector<qint16> &b, qint64 at)
{
    for (int i = 0; i < b.size() && at * Recording::channels + i < a.size(); ++i) {
        qint16 &sample = a[int(at * Recording::channels) + i];
        sample = qint16(qBound(-32768, int(sample) + int(b.at(i)), 32767));
    }
    return a;
}

} // namespace

class TestSoundMatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordings_data();
    void recordings();

private:
    QVector<qint16> m_file;
};

void TestSoundMatch::initTestCase()
{
    m_file = soundFileSamples();
    QVERIFY(!m_file.isEmpty());
}

void TestSoundMatch::recordings_data()
{
    QTest::addColumn<QVector<qint16>>("recorded");
    QTest::addColumn<qint64>("runEnd");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<bool>("silentAfter");
    QTest::addColumn<bool>("onceLoud");

    const QVector<qint16> &file = m_file;
    const qint64 frames = file.size() / Recording::channels;
    const qint64 lag = kRate / 5;
    const QVector<qint16> once = silence(lag) + file + silence(3 * kRate);
    const qint64 end = lag + frames + 2 * kRate;
    QTest::newRow("played once") << once << end << true << true << true << true;
    // The run's end 2.5 s before the sound's: played until then, then nothing.
    const qint64 early = lag + frames - kRate * 5 / 2;
    const QVector<qint16> cut = silence(lag) + part(file, 0, early - lag) + silence(4 * kRate);
    QTest::newRow("cut by the end") << cut << early << false << true << true << true;
    // Stopped a second before the run ended: the part that played while it ran differs.
    QTest::newRow("stopped before the end")
        << cut << early + kRate << false << false << true << true;
    // Cut by the end, then something other than the file where it stopped.
    const QVector<qint16> changed = mixed(cut, part(file, 0, kRate), early + kRate / 2);
    QTest::newRow("changed after the cut") << changed << early << false << true << false << true;
    QTest::newRow("played twice in a row")
        << once + file << end + frames << true << true << false << true;
    QTest::newRow("played twice at once")
        << mixed(once, file, lag) << end << true << false << true << false;
    QTest::newRow("started as the run ended") << once << lag << false << true << true << false;
}

// Each row's verdicts, as checkSound() asserts them: played whole or cut by the end, the samples
// it played the file's own, silence after it, and the level of one play.
void TestSoundMatch::recordings()
{
    QFETCH(QVector<qint16>, recorded);
    QFETCH(qint64, runEnd);
    QFETCH(bool, whole);
    QFETCH(bool, exact);
    QFETCH(bool, silentAfter);
    QFETCH(bool, onceLoud);

    const SoundPlay play = measureSound(recorded, m_file, runEnd);
    QCOMPARE(play.lag, kRate / 5);
    QCOMPARE(play.whole, whole);
    QCOMPARE(play.differing == 0, exact);
    QCOMPARE(play.after == 0, silentAfter);
    QCOMPARE(play.played > 0 && play.gain >= 0.9 && play.gain <= 1.1, onceLoud);
    if (exact && play.played > 0)
        QVERIFY2(play.correlation > 0.999999, qPrintable(QString::number(play.correlation)));
}

QTEST_MAIN(TestSoundMatch)
#include "tst_soundmatch.moc"

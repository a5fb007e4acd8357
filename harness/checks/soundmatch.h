#ifndef SOUNDMATCH_H
#define SOUNDMATCH_H

// A recording (records/recording.h) against the sound file: where it starts, how well it matches,
// and what was played after it. SOUND_FILE names the file. It judges what it is given, and starts
// nothing.
#include "bounds.h"
#include "checks/wavfile.h"
#include "records/recording.h"

#include <QFile>
#include <QtTest>

#include <cmath>
#include <cstring>

// The sound file's samples: the body of its "data" chunk.
inline QVector<qint16> soundFileSamples()
{
    QFile file(QStringLiteral(SOUND_FILE));
    return file.open(QIODevice::ReadOnly) ? wavSamples(file.readAll()) : QVector<qint16>();
}

// Normalised correlation of `reference`'s first `frames` frames with `recorded` from `offset`.
inline double correlation(
    const QVector<qint16> &recorded, qint64 offset, const QVector<qint16> &reference, qint64 frames)
{
    double cross = 0, recordedEnergy = 0, referenceEnergy = 0;
    for (qint64 i = 0; i < frames * Recording::channels; ++i) {
        const qint64 at = offset * Recording::channels + i;
        const double r = at >= 0 && at < recorded.size() ? recorded.at(int(at)) : 0;
        const double x = reference.at(int(i));
        cross += r * x;
        recordedEnergy += r * r;
        referenceEnergy += x * x;
    }
    return recordedEnergy > 0 && referenceEnergy > 0
        ? cross / std::sqrt(recordedEnergy * referenceEnergy)
        : 0;
}

inline int firstLoud(const QVector<qint16> &sound)
{
    for (int i = 0; i < sound.size(); ++i) {
        if (qAbs(int(sound.at(i))) > Bounds::playingPeak)
            return i / Recording::channels;
    }
    return -1;
}

// The largest absolute sample in frames [from, to).
inline int peak(const QVector<qint16> &sound, qint64 from, qint64 to)
{
    int largest = 0;
    const qint64 end = qMin<qint64>(sound.size(), to * Recording::channels);
    for (qint64 i = qMax<qint64>(0, from) * Recording::channels; i < end; ++i)
        largest = qMax(largest, qAbs(int(sound.at(int(i)))));
    return largest;
}

// The root mean square of frames [from, from + frames), silence outside `sound`.
inline double level(const QVector<qint16> &sound, qint64 from, qint64 frames)
{
    double energy = 0;
    for (qint64 i = from * Recording::channels; i < (from + frames) * Recording::channels; ++i) {
        const double x = i >= 0 && i < sound.size() ? sound.at(int(i)) : 0;
        energy += x * x;
    }
    return frames > 0 ? std::sqrt(energy / double(frames * Recording::channels)) : 0;
}

// The sound was playing at `at` (a run cut short then, or its sound server killed): the
// recording's last Bounds::playingSpan before it peaks above Bounds::playingPeak. Fails the test
// otherwise, saying what came at `at`.
inline void checkPlayingAt(const Recording &recording, qint64 at, const QString &what)
{
    const int loudness = peak(
        recording.samples, recording.frameAt(at - Bounds::playingSpan), recording.frameAt(at));
    QVERIFY2(loudness > Bounds::playingPeak,
        qPrintable(QStringLiteral("peak %1 before %2: the sound was not playing")
                       .arg(loudness)
                       .arg(what)));
}

// Whether the recording must hold the file's very samples, or may hold them resampled (a sound
// server running its graph at another rate converts twice): then it must still correlate and be
// as loud, once.
enum class Match { Exact, Resampled };

// What checkSound found: when the sound started, after launch and after the window's clock
// started, and whether it was bit for bit.
struct SoundCheck
{
    qint64 onset = -1;
    qint64 afterClock = 0;
    bool exact = false;
};

// How a recording holds the sound file, up to the run's end at recording frame `runEnd`.
struct SoundPlay
{
    // The recording's frame where the file's first frame is.
    qint64 lag = 0;
    // The file's frames sure to have played before the run ended: all of them (whole), or fewer
    // when the sound outlasted the run. The process lives, and so does its stream, until
    // Bounds::teardown before its parent saw it end.
    qint64 played = 0;
    bool whole = false;
    // Over the frames played: correlation and level against the file's, samples that differ.
    double correlation = 0;
    double gain = 0;
    qint64 differing = 0;
    // The largest sample from the sound's end to the run's end or, when it was cut, from where
    // the recording stops matching the file to the recording's end: 0 when it played once.
    int after = 0;
};

// The sound file in `recorded`, aligned on its first loud sample and then to the frame by the best
// correlation of one second; nothing loud recorded gives played 0.
inline SoundPlay measureSound(
    const QVector<qint16> &recorded, const QVector<qint16> &reference, qint64 runEnd)
{
    SoundPlay play;
    const qint64 frames = reference.size() / Recording::channels;
    const int referenceStart = firstLoud(reference);
    const int recordedStart = firstLoud(recorded);
    if (referenceStart < 0 || recordedStart < 0)
        return play;
    qint64 lag = recordedStart - referenceStart;
    double best = -2;
    for (qint64 candidate = lag - 64; candidate <= lag + 64; ++candidate) {
        const double c = correlation(recorded, candidate, reference, Recording::sampleRate);
        if (c > best) {
            best = c;
            lag = candidate;
        }
    }
    play.lag = lag;
    play.played
        = qBound<qint64>(0, runEnd - lag - Bounds::teardown * Recording::sampleRate / 1000, frames);
    play.whole = play.played == frames;
    play.correlation = correlation(recorded, lag, reference, play.played);
    // At the sink's and the stream's full volume the level is the file's: two plays at once
    // would correlate as well, but louder.
    play.gain = level(recorded, lag, play.played) / level(reference, 0, play.played);
    qint64 matching = frames;
    for (qint64 i = 0; i < frames * Recording::channels; ++i) {
        const qint64 at = lag * Recording::channels + i;
        if (at >= 0 && at < recorded.size() && recorded.at(int(at)) == reference.at(int(i)))
            continue;
        matching = qMin(matching, i / Recording::channels);
        if (i < play.played * Recording::channels)
            ++play.differing;
    }
    play.after = play.whole ? peak(recorded, lag + frames, runEnd)
                            : peak(recorded, lag + matching, recorded.size() / Recording::channels);
    return play;
}

// The recording holds the sound file exactly (or, with Match::Resampled, correlating and as
// loud), once, starting at most Bounds::soundStartLatest after the window's clock started (by
// `clockStartedBy`: its latest zero, from the frames), with silence after it until the run's
// end; a sound that outlasted the run as far as it played, and silent where it was cut (exactly
// matched, only there can a cut be told from a change).
inline void checkSound(const Recording &recording, qint64 launchedAt, qint64 clockStartedBy,
    qint64 endedAt, Match match = Match::Exact, SoundCheck *found = nullptr)
{
    const QVector<qint16> &recorded = recording.samples;
    const QVector<qint16> reference = soundFileSamples();
    QVERIFY2(!reference.isEmpty(), "no samples in " SOUND_FILE);
    QVERIFY2(firstLoud(reference) >= 0, "the sound file is silent");
    const int recordedStart = firstLoud(recorded);
    QVERIFY2(recordedStart >= 0, "nothing was played");
    const qint64 frames = reference.size() / Recording::channels;
    const qint64 runEnd = recording.frameAt(endedAt);
    const SoundPlay play = measureSound(recorded, reference, runEnd);
    const qint64 startedAt = recording.startedAt + play.lag * 1000 / Recording::sampleRate;
    qInfo("sound: %lld of %lld samples differ from the file's%s", play.differing,
        play.played * Recording::channels, play.whole ? "" : " in the part played before the end");
    qInfo("sound: correlation %.6f, level %.3f of the file's, started %lld ms after launch, %lld "
          "ms after the window's clock, %lld ms of the run after its end, peak there %d",
        play.correlation, play.gain, startedAt - launchedAt, startedAt - clockStartedBy,
        (runEnd - play.lag - frames) * 1000 / Recording::sampleRate, play.after);
    if (found) {
        found->onset = startedAt - launchedAt;
        found->afterClock = startedAt - clockStartedBy;
        found->exact = play.differing == 0;
    }
    QVERIFY2(play.played > 0, "the sound started only as the run ended");
    QVERIFY2(play.correlation >= 0.99, qPrintable(QString::number(play.correlation)));
    // The sink runs at the file's rate and format at full volume, so nothing should alter it.
    if (match == Match::Exact)
        QCOMPARE(play.differing, qint64(0));
    QVERIFY2(play.gain >= 0.9 && play.gain <= 1.1,
        qPrintable(QStringLiteral("level %1").arg(play.gain)));
    QVERIFY2(startedAt - clockStartedBy <= Bounds::soundStartLatest,
        qPrintable(QStringLiteral("started %1 ms after the window's clock started, more than %2")
                       .arg(startedAt - clockStartedBy)
                       .arg(Bounds::soundStartLatest)));
    if (play.whole || match == Match::Exact)
        QCOMPARE(play.after, 0);
}

#endif // SOUNDMATCH_H

#ifndef SOUNDMATCH_H
#define SOUNDMATCH_H

// The stage's recording against the sound file: where it starts, how well it matches, and what
// was played after it. SOUND_FILE names the file.
#include "bounds.h"
#include "stage.h"
#include "wavfile.h"

#include <QFile>
#include <QtTest>

#include <cmath>
#include <cstring>

// Samples as signed 16-bit interleaved stereo.
inline QVector<qint16> samples(const QByteArray &raw)
{
    QVector<qint16> result(raw.size() / 2);
    memcpy(result.data(), raw.constData(), size_t(result.size()) * 2);
    return result;
}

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
    for (qint64 i = 0; i < frames * Stage::channels; ++i) {
        const qint64 at = offset * Stage::channels + i;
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
        if (qAbs(int(sound.at(i))) > 1000)
            return i / Stage::channels;
    }
    return -1;
}

// The largest absolute sample in frames [from, to).
inline int peak(const QVector<qint16> &sound, qint64 from, qint64 to)
{
    int largest = 0;
    const qint64 end = qMin<qint64>(sound.size(), to * Stage::channels);
    for (qint64 i = qMax<qint64>(0, from) * Stage::channels; i < end; ++i)
        largest = qMax(largest, qAbs(int(sound.at(int(i)))));
    return largest;
}

// The root mean square of frames [from, from + frames), silence outside `sound`.
inline double level(const QVector<qint16> &sound, qint64 from, qint64 frames)
{
    double energy = 0;
    for (qint64 i = from * Stage::channels; i < (from + frames) * Stage::channels; ++i) {
        const double x = i >= 0 && i < sound.size() ? sound.at(int(i)) : 0;
        energy += x * x;
    }
    return frames > 0 ? std::sqrt(energy / double(frames * Stage::channels)) : 0;
}

// The recording's frame that was played at `time`.
inline qint64 frameAt(const Stage &stage, qint64 time)
{
    return (time - stage.recordingStartedAt()) * Stage::sampleRate / 1000;
}

// Whether the recording must hold the file's very samples, or may hold them resampled (a sound
// server running its graph at another rate converts twice): then it must still correlate and be
// as loud, once.
enum class Match { Exact, Resampled };

// What checkSound found: when the sound started, after launch and after the first frame was
// shown, and whether it was bit for bit.
struct SoundCheck
{
    qint64 onset = -1;
    qint64 afterFirstFrame = 0;
    bool exact = false;
};

// The recording holds the sound file exactly (or, with Match::Resampled, correlating and as
// loud), once, heard no sooner than launch and starting at most Bounds::soundAfterFirstFrame after
// the first frame was seen (by `firstFrameAt`), with silence after it until the run's end.
inline void checkSound(const Stage &stage, qint64 launchedAt, qint64 firstFrameAt, qint64 endedAt,
    Match match = Match::Exact, SoundCheck *found = nullptr)
{
    const QVector<qint16> recorded = samples(stage.recording());
    const QVector<qint16> reference = soundFileSamples();
    QVERIFY2(!reference.isEmpty(), "no samples in " SOUND_FILE);
    const qint64 frames = reference.size() / Stage::channels;
    const int referenceStart = firstLoud(reference);
    QVERIFY2(referenceStart >= 0, "the sound file is silent");
    const int recordedStart = firstLoud(recorded);
    QVERIFY2(recordedStart >= 0, "nothing was played");

    // Align on the first loud sample, then to the frame by the best correlation of one second.
    qint64 lag = recordedStart - referenceStart;
    double best = -2;
    for (qint64 candidate = lag - 64; candidate <= lag + 64; ++candidate) {
        const double c = correlation(recorded, candidate, reference, Stage::sampleRate);
        if (c > best) {
            best = c;
            lag = candidate;
        }
    }
    const double whole = correlation(recorded, lag, reference, frames);
    // At the sink's and the stream's full volume the level is the file's: two plays at once
    // would correlate as well, but louder.
    const double gain = level(recorded, lag, frames) / level(reference, 0, frames);
    const qint64 startedAt = stage.recordingStartedAt() + lag * 1000 / Stage::sampleRate;
    const qint64 soundEnd = lag + frames;
    const qint64 runEnd = frameAt(stage, endedAt);
    const int after = peak(recorded, soundEnd, runEnd);
    qint64 differing = 0;
    for (qint64 i = 0; i < frames * Stage::channels; ++i) {
        const qint64 at = lag * Stage::channels + i;
        if (at < 0 || at >= recorded.size() || recorded.at(int(at)) != reference.at(int(i)))
            ++differing;
    }
    qInfo(
        "sound: %lld of %lld samples differ from the file's", differing, frames * Stage::channels);
    qInfo("sound: correlation %.6f, level %.3f of the file's, started %lld ms after launch, %lld "
          "ms after the first frame was seen, %lld ms of the run after it, peak there %d",
        whole, gain, startedAt - launchedAt, startedAt - firstFrameAt,
        (runEnd - soundEnd) * 1000 / Stage::sampleRate, after);
    if (found) {
        found->onset = startedAt - launchedAt;
        found->afterFirstFrame = startedAt - firstFrameAt;
        found->exact = differing == 0;
    }
    QVERIFY2(whole >= 0.99, qPrintable(QString::number(whole)));
    // The sink runs at the file's rate and format at full volume, so nothing should alter it.
    if (match == Match::Exact)
        QCOMPARE(differing, qint64(0));
    QVERIFY2(gain >= 0.9 && gain <= 1.1, qPrintable(QStringLiteral("level %1").arg(gain)));
    // Causality: the block that holds the sound's first loud sample was read after it was played,
    // and that was after launch.
    const qint64 heardBy = stage.recordingArrivalOf(recordedStart) - launchedAt;
    QVERIFY2(heardBy >= Bounds::soundStartEarliest,
        qPrintable(
            QStringLiteral("the sound's first block was read %1 ms after launch").arg(heardBy)));
    QVERIFY2(startedAt - firstFrameAt <= Bounds::soundAfterFirstFrame,
        qPrintable(QStringLiteral("started %1 ms after the first frame was seen, more than %2")
                       .arg(startedAt - firstFrameAt)
                       .arg(Bounds::soundAfterFirstFrame)));
    // Played once: silence from the sound's end to the end of the run.
    QVERIFY2(runEnd - soundEnd >= Stage::sampleRate, "the run ended too soon after the sound");
    QCOMPARE(after, 0);
}

#endif // SOUNDMATCH_H

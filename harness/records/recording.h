#ifndef RECORDING_H
#define RECORDING_H

// What a sound server's sink played, as its recorder kept it: signed 16-bit interleaved frames in
// the sink's format, from the moment the first reached the recorder.
#include <QByteArray>
#include <QVector>

#include <cstring>

struct Recording
{
    // The sink's format.
    static constexpr int sampleRate = 44100;
    static constexpr int channels = 2;
    static constexpr int bytesPerFrame = 2 * channels; // signed 16-bit little-endian

    QVector<qint16> samples;
    qint64 startedAt = -1; // when its first frame was read, on the monotonic clock; -1 for none

    // The frame that was played at `time`.
    qint64 frameAt(qint64 time) const { return (time - startedAt) * sampleRate / 1000; }
};

// Raw bytes in the sink's format as samples.
inline QVector<qint16> samples(const QByteArray &raw)
{
    QVector<qint16> result(raw.size() / 2);
    memcpy(result.data(), raw.constData(), size_t(result.size()) * 2);
    return result;
}

#endif // RECORDING_H

#ifndef WAVFILE_H
#define WAVFILE_H

// The chunks of a RIFF WAVE file, and the samples of its "data" chunk.
#include <QByteArray>
#include <QVector>
#include <QtEndian>

#include <cstring>

struct WavChunk
{
    QByteArray id;
    int offset; // of the chunk's body in the file
    int size; // of the body, without the pad byte
};

// The chunks after the "RIFF" header, in file order; a chunk cut short by the file's end is the
// last one.
inline QVector<WavChunk> wavChunks(const QByteArray &bytes)
{
    QVector<WavChunk> chunks;
    if (!bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return chunks;
    for (qint64 at = 12; at + 8 <= bytes.size();) {
        const auto size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        chunks.append({bytes.mid(int(at), 4), int(at + 8), int(size)});
        at += 8 + qint64(size) + (size & 1);
    }
    return chunks;
}

// The "data" chunk's body as signed 16-bit samples, interleaved as in the file; empty without one.
inline QVector<qint16> wavSamples(const QByteArray &bytes)
{
    for (const WavChunk &chunk : wavChunks(bytes)) {
        if (chunk.id != "data")
            continue;
        const QByteArray body = bytes.mid(chunk.offset, chunk.size);
        QVector<qint16> samples(body.size() / 2);
        for (int i = 0; i < samples.size(); ++i)
            samples[i] = qFromLittleEndian<qint16>(body.constData() + 2 * qsizetype(i));
        return samples;
    }
    return {};
}

#endif // WAVFILE_H

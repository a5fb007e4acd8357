// What tools/run.sh needs around a run on a virtual X server:
//   screenshot FILE.png             saves what the primary screen shows
//   screenshot --pulses N FILE.png  captures the screen until it has N whole 400 ms pulses and
//                                   saves their true frames as an animated PNG, timed by the
//                                   capture times
//   screenshot --wav RAW FILE.wav   wraps a recording (s16le, 44100 Hz, stereo) as a WAV file,
//                                   from its first sample that is not silence to its last
#include "framematch/framematch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: screenshot FILE.png | --pulses N FILE.png | --wav RAW FILE.wav\n");
    return 2;
}

QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

void putBig(QByteArray &out, quint32 value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}

void putChunk(QByteArray &png, const char *type, const QByteArray &data)
{
    putBig(png, quint32(data.size()), 4);
    const QByteArray body = QByteArray(type, 4) + data;
    png += body;
    // A chunk's check is the CRC-32 of its type and data, the one zlib computes.
    putBig(png,
        quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))), 4);
}

struct Capture
{
    qint64 at; // ms, halfway through the grab
    int diameter;
    QImage picture; // reduced, two colours: 0 white, 1 red
};

// The rows of a two-colour picture, compressed as a PNG image's data.
QByteArray pngData(const QImage &picture)
{
    QByteArray rows;
    const int rowBytes = (picture.width() + 7) / 8;
    for (int y = 0; y < picture.height(); ++y) {
        rows.append('\0'); // no filter
        rows.append(reinterpret_cast<const char *>(picture.constScanLine(y)), rowBytes);
    }
    return qCompress(rows, 9).mid(4); // a zlib stream, without Qt's length prefix
}

// An animated PNG of two-colour frames, each shown for its delay in ms, looping. Its still
// image, which viewers without animation show, is a frame of its own and not one of them.
QByteArray animatedPng(
    const std::vector<Capture> &frames, const std::vector<qint64> &delays, const QImage &still)
{
    const QSize size = frames.front().picture.size();
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    putBig(header, quint32(size.width()), 4);
    putBig(header, quint32(size.height()), 4);
    header += QByteArray("\x01\x03\x00\x00\x00", 5); // 1 bit per pixel, palette
    putChunk(png, "IHDR", header);
    putChunk(png, "PLTE", QByteArray("\xff\xff\xff\xaa\x00\x00", 6));
    QByteArray control;
    putBig(control, quint32(frames.size()), 4);
    putBig(control, 0, 4); // loop for ever
    putChunk(png, "acTL", control);
    putChunk(png, "IDAT", pngData(still));

    quint32 sequence = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        QByteArray fctl;
        putBig(fctl, sequence++, 4);
        putBig(fctl, quint32(size.width()), 4);
        putBig(fctl, quint32(size.height()), 4);
        putBig(fctl, 0, 4);
        putBig(fctl, 0, 4);
        putBig(fctl, quint32(delays[i]), 2);
        putBig(fctl, 1000, 2);
        fctl += QByteArray("\x00\x00", 2); // no disposal, replace
        putChunk(png, "fcTL", fctl);

        QByteArray data;
        putBig(data, sequence++, 4);
        putChunk(png, "fdAT", data + pngData(frames[i].picture));
    }
    putChunk(png, "IEND", QByteArray());
    return png;
}

// The disc's extent along the screen's middle row: enough to see the disc wrap while capturing.
int middleExtent(const QImage &frame)
{
    const QRgb *line
        = reinterpret_cast<const QRgb *>(frame.constScanLine((frame.height() - 1) / 2));
    int left = frame.width(), right = -1;
    for (int x = 0; x < frame.width(); ++x) {
        if ((line[x] & 0xffffff) != 0xffffff) {
            left = qMin(left, x);
            right = qMax(right, x);
        }
    }
    return right < 0 ? 0 : right - left + 1;
}

// Captures until `pulses` whole pulses lie between two wraps of the disc, then keeps the true
// frames only and saves them with the times between their captures as delays. The frames are
// checked after capturing, so that capturing goes as fast as the X server answers.
int capturePulses(int pulses, const QString &path)
{
    struct Grab
    {
        qint64 at; // ms, halfway through the grab
        QImage frame;
    };
    std::vector<Grab> grabs;
    int seen = 0, lastExtent = -1;
    QElapsedTimer clock;
    clock.start();
    while (seen < pulses + 1 && clock.elapsed() < 5000 && grabs.size() < 500) {
        const qint64 before = clock.elapsed();
        QImage frame = grabScreen();
        const qint64 at = (before + clock.elapsed()) / 2;
        const int extent = middleExtent(frame);
        if (extent < lastExtent)
            ++seen;
        lastExtent = extent;
        grabs.push_back({at, std::move(frame)});
    }

    const QSize screen = grabs.front().frame.size();
    const int step = qMax(1, (screen.width() + 639) / 640); // at most 640 pixels across
    QImage reduced(screen / step, QImage::Format_Mono);
    reduced.setColorTable({qRgb(255, 255, 255), qRgb(170, 0, 0)});
    std::vector<Capture> captures;
    std::vector<size_t> wraps; // the captures that start a pulse
    int rejected = 0;
    for (Grab &grab : grabs) {
        const QImage frame = std::move(grab.frame);
        const int d = matchingDiameter(frame);
        if (d < 0) {
            ++rejected;
            continue;
        }
        reduced.fill(0);
        for (int y = 0; y < reduced.height(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(frame.constScanLine(y * step));
            uchar *bits = reduced.scanLine(y);
            for (int x = 0; x < reduced.width(); ++x) {
                if ((line[std::ptrdiff_t(x) * step] & 0xffffff) != 0xffffff)
                    bits[x / 8] |= uchar(0x80 >> (x % 8));
            }
        }
        if (!captures.empty() && d < captures.back().diameter)
            wraps.push_back(captures.size());
        captures.push_back({grab.at, d, reduced.copy()});
    }
    if (wraps.size() < size_t(pulses) + 1) {
        std::fprintf(stderr,
            "screenshot: %zu pulse start(s) among %zu true frames (%d capture(s) were not one)\n",
            wraps.size(), captures.size(), rejected);
        return 1;
    }
    const size_t first = wraps.front(), end = wraps[size_t(pulses)];
    const std::vector<Capture> frames(captures.begin() + long(first), captures.begin() + long(end));
    // Each frame is shown until the next capture; the last until the first frame's phase comes
    // round again, whole pulses after it, so that the loop keeps the rhythm across its seam.
    std::vector<qint64> delays;
    for (size_t i = first; i + 1 < end; ++i)
        delays.push_back(captures[i + 1].at - captures[i].at);
    const qint64 untilFirstAgain
        = qint64(pulses) * 400 - (captures[end - 1].at - captures[first].at);
    delays.push_back(
        untilFirstAgain > 0 ? untilFirstAgain : captures[end].at - captures[end - 1].at);
    qint64 loop = 0;
    for (const qint64 delay : delays)
        loop += delay;

    // The still: the frame whose disc is nearest to three quarters of its largest.
    const Capture *still = &frames.front();
    for (const Capture &frame : frames) {
        if (qAbs(frame.diameter - 300) < qAbs(still->diameter - 300))
            still = &frame;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(animatedPng(frames, delays, still->picture)) < 0) {
        std::fprintf(stderr, "screenshot: could not write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("%zu true frames, looping every %lld ms, %d capture(s) left out as not a true "
                "frame\n",
        frames.size(), static_cast<long long>(loop), rejected);
    return 0;
}

int writeWav(const char *rawPath, const char *wavPath)
{
    QFile raw(QString::fromLocal8Bit(rawPath));
    if (!raw.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "screenshot: cannot read %s\n", rawPath);
        return 1;
    }
    const QByteArray samples = raw.readAll();
    const int rate = 44100, channels = 2, frameBytes = 2 * channels;
    const int frames = samples.size() / frameBytes;
    auto silent = [&](int frame) {
        for (int b = 0; b < frameBytes; ++b) {
            if (samples[frame * frameBytes + b] != 0)
                return false;
        }
        return true;
    };
    int first = 0, last = frames;
    while (first < frames && silent(first))
        ++first;
    while (last > first && silent(last - 1))
        --last;
    const QByteArray sound = samples.mid(first * frameBytes, (last - first) * frameBytes);

    auto little = [](QByteArray &out, quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(char((value >> (8 * i)) & 0xff));
    };
    QByteArray wav("RIFF");
    little(wav, quint32(36 + sound.size()), 4);
    wav += "WAVEfmt ";
    little(wav, 16, 4);
    little(wav, 1, 2); // PCM
    little(wav, channels, 2);
    little(wav, rate, 4);
    little(wav, rate * frameBytes, 4);
    little(wav, frameBytes, 2);
    little(wav, 16, 2);
    wav += "data";
    little(wav, quint32(sound.size()), 4);
    wav += sound;
    QFile out(QString::fromLocal8Bit(wavPath));
    if (!out.open(QIODevice::WriteOnly) || out.write(wav) != wav.size()) {
        std::fprintf(stderr, "screenshot: could not write %s\n", wavPath);
        return 1;
    }
    std::printf("%.2f s of sound\n", double(last - first) / rate);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // No display needed to write a WAV file.
    if (argc == 4 && std::strcmp(argv[1], "--wav") == 0)
        return writeWav(argv[2], argv[3]);

    QGuiApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--pulses") == 0) {
        const int pulses = std::atoi(argv[2]);
        return pulses > 0 ? capturePulses(pulses, QString::fromLocal8Bit(argv[3])) : usage();
    }
    if (argc != 2 || argv[1][0] == '-')
        return usage();
    if (!grabScreen().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "screenshot: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

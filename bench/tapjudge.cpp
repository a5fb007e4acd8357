// The Wayland tap's judge at a program's frame rate: true frames of WIDTHxHEIGHT copied and
// submitted FPS times a second for SECONDS, as the tap's relay submits its copies of committed
// buffers, to a judge of WORKERS threads with room for QUEUE frames. It says whether the judge
// kept up (no submit held waiting for room, the last line written within a frame gap of the last
// submit), how long a judgement took, and the most memory judging took beyond its own frames.
//
//   tapjudge WIDTHxHEIGHT [FPS [SECONDS [WORKERS [QUEUE]]]]     (60, 10, 3, 6)
#include "framematch/framematch.h"
#include "tap/judge.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/resource.h>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const QStringList size = arguments.value(0).split(QLatin1Char('x'));
    const int width = size.value(0).toInt();
    const int height = size.value(1).toInt();
    const int fps = arguments.value(1, QStringLiteral("60")).toInt();
    const int seconds = arguments.value(2, QStringLiteral("10")).toInt();
    const int workers = arguments.value(3, QStringLiteral("3")).toInt();
    const int queue = arguments.value(4, QStringLiteral("6")).toInt();
    if (width <= 0 || height <= 0 || fps <= 0 || seconds <= 0 || workers <= 0 || queue <= 0) {
        std::fprintf(stderr, "usage: tapjudge WIDTHxHEIGHT [FPS [SECONDS [WORKERS [QUEUE]]]]\n");
        return 2;
    }

    // Qt's buffers are ARGB32 premultiplied; the tap copies them row by row.
    QVector<QImage> frames;
    QVector<int> diameters;
    for (int i = 0; i < 8; ++i) {
        diameters.append((i * 97) % 400);
        frames.append(expectedFrame(QSize(width, height), diameters.last())
                          .convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("tap.log"));
    Log log;
    if (!dir.isValid() || !log.open(logPath)) {
        std::fprintf(stderr, "tapjudge: cannot write %s\n", qPrintable(logPath));
        return 1;
    }
    auto faults = std::make_shared<std::atomic<int>>(0);
    auto kept = std::make_shared<std::atomic<int>>(0);
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // What the bench holds itself, its frames to copy from included.
    const long own = usage.ru_maxrss;
    const int count = fps * seconds;
    {
        Judge judge(log, dir.path(), workers, queue, 0);
        qint64 held = 0;
        qint64 lastSubmit = 0;
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / fps));
            Frame frame;
            frame.ticket = log.reserve();
            frame.n = i + 1;
            frame.at = monotonicNow();
            frame.size = QSize(width, height);
            frame.image = QImage(frame.size, QImage::Format_ARGB32_Premultiplied);
            const QImage &from = frames.at(i % frames.size());
            for (int y = 0; y < height; ++y)
                std::memcpy(frame.image.scanLine(y), from.constScanLine(y), size_t(width) * 4);
            frame.alpha = true;
            frame.damage = QRect(QPoint(0, 0), frame.size);
            frame.faults = faults;
            frame.kept = kept;
            held += judge.submit(std::move(frame));
            lastSubmit = monotonicNow();
        }
        judge.waitJudged();
        log.waitWritten();
        const qint64 drain = monotonicNow() - lastSubmit;

        // Every frame judged, and judged right.
        QFile written(logPath);
        written.open(QIODevice::ReadOnly);
        int right = 0;
        int n = 0;
        while (!written.atEnd()) {
            const QByteArray line = written.readLine();
            const int at = line.indexOf(" d=");
            if (at >= 0 && line.mid(at + 3).trimmed().toInt() == diameters.at(n % diameters.size()))
                ++right;
            ++n;
        }
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("tapjudge size=%dx%d fps=%d frames=%d right=%d held=%lld drain=%lld "
                    "judging-rss=%ld MiB %s\n",
            width, height, fps, count, right, static_cast<long long>(held),
            static_cast<long long>(drain), (usage.ru_maxrss - own) / 1024,
            qPrintable(judge.summary()));
    }
    return 0;
}

// What the game pays for its output, on a slow log disk: a stand-in game
// (game_writer.cpp, as main.exe) prints about 3 MiB of ordinary lines, one
// write per line, and times each write, while PLAY's own start (GameStart)
// hands its output to the log's keeper. Run with slow_log_disk.cpp
// preloaded (LD_PRELOAD), each of the keeper's writes to the log costs half
// a second; without it the disk is the machine's own.
//
// Usage: bench_game_output FOLDER WRITER [RUNS] [LINES]

#include "BenchUtil.h"

#include "GameLaunch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Written {
    long writes = 0;
    double longestMs = 0;
    double p99Ms = 0;
    double allMs = 0;
};

// One start of the stand-in in a fresh game folder, waited for to its end.
bool RunOnce(const QString& folder, const QString& writer, long lines, Written* written, QString* problem)
{
    QDir().mkpath(folder);
    const QString game = QDir(folder).filePath("main.exe");
    QFile::remove(game);
    if (!QFile::copy(writer, game)) {
        *problem = "cannot copy " + writer;
        return false;
    }
    QFile::remove(QDir(folder).filePath("writer.result"));
    QDir::setCurrent(folder);
    GameLaunch::GameStart start;
    GameLaunch::Result settled{GameLaunch::Result::Failed, QStringLiteral("no end within the watch")};
    QObject::connect(&start, &GameLaunch::GameStart::Settled, qApp, [&](const GameLaunch::Result& result) {
        settled = result;
        QCoreApplication::exit(0);
    });
    // The game is started without arguments: its line count goes in its
    // environment.
    qputenv("BENCH_WRITER_LINES", QByteArray::number(qlonglong(lines)));
    const GameLaunch::Result started = start.Start(folder);
    if (started.status != GameLaunch::Result::Started) {
        *problem = "the game did not start: " + started.error;
        return false;
    }
    QCoreApplication::exec();
    if (settled.status != GameLaunch::Result::Started) {
        *problem = "the game failed: " + settled.error;
        return false;
    }
    QFile result(QDir(folder).filePath("writer.result"));
    if (!result.open(QIODevice::ReadOnly)) {
        *problem = "the stand-in left no result";
        return false;
    }
    const QList<QByteArray> fields = result.readAll().simplified().split(' ');
    if (fields.size() != 4) {
        *problem = "the stand-in's result cannot be read";
        return false;
    }
    written->writes = fields[0].toLong();
    written->longestMs = fields[1].toDouble();
    written->p99Ms = fields[2].toDouble();
    written->allMs = fields[3].toDouble();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER WRITER [RUNS] [LINES]\n", argv[0]);
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString writer = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const long lines = argc > 4 ? std::atol(argv[4]) : 38'000;
    // The log goes below the work folder, on the disk the slow writes stand for.
    qputenv("XDG_STATE_HOME", QFile::encodeName(QDir(folder).filePath("state")));
    GameLaunch::GameStart::SetWatchTime(std::chrono::minutes(10));
    using Delay = long (*)();
    const auto delay = reinterpret_cast<Delay>(dlsym(RTLD_DEFAULT, "slow_log_disk_ms"));
    const bool slowDisk = delay != nullptr;

    std::vector<double> longest, p99, all;
    long writes = 0;
    QString problem;
    for (int run = 0; run < runs; ++run) {
        Written written;
        if (!RunOnce(QDir(folder).filePath(QStringLiteral("game-%1").arg(run)), writer, lines, &written, &problem))
            break;
        writes = written.writes;
        longest.push_back(written.longestMs);
        p99.push_back(written.p99Ms);
        all.push_back(written.allMs);
    }
    const std::string disk = slowDisk ? "each log write " + std::to_string(delay()) + " ms slower" : "the machine's own disk";
    Bench::Heading("8. The game's output, " + std::to_string(writes) + " writes of a line (about 3 MiB) per run, log disk: "
                   + disk);
    Bench::Row("game: longest single write", "ms", Bench::Summarize(longest));
    Bench::Row("game: 99th percentile of its writes", "ms", Bench::Summarize(p99));
    Bench::Row("game: all its writes", "ms", Bench::Summarize(all));
    const std::string notMeasured = !problem.isEmpty() ? problem.toStdString()
                                    : !slowDisk          ? std::string("the slow disk (slow_log_disk) is not loaded")
                                                         : std::string();
    Bench::Goal("game's longest single write, slow log disk (worst run)", Bench::Summarize(longest).max, 50, " ms",
                notMeasured);
    Bench::Goal("game's writes of about 3 MiB, slow log disk (worst run)", Bench::Summarize(all).max / 1000, 1, " s",
                notMeasured);
    return problem.isEmpty() ? 0 : 1;
}

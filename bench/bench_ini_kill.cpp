// Writes killed at random instants: a child process writes the
// configuration file in a loop and reports each write that returned; the
// parent kills it with SIGKILL after a random delay and then looks at the
// file. Two paths: the atomic replace in a writable folder, and the rewrite
// in place as the unprivileged user "nobody" in a read-only folder (needs
// root to switch users). The in-place run works in a temporary folder of its
// own below BASE (default /var/tmp, on disk like the work folder), where
// nobody can reach it wherever the work folder lies (a clone below /root is
// closed to nobody).
//
// A goal whose run did no work (no write completed, no kill landed inside
// the write loop, no root) says NOT MEASURED and why.
//
// A file counts as whole when it holds exactly the expected text for the
// last reported value or the one after it (the write that was cut may have
// landed); blank lines at its end are allowed and counted apart. A lost
// write is a file older than the last reported one. Files of ours are the
// entries beside the configuration file.
//
// Usage: bench_ini_kill FOLDER [KILLS [BASE]]

#include "BenchData.h"
#include "BenchUtil.h"
#include "WriterChild.h"

#include "IniFile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uid_t Nobody = 65534;

// Values of changing length, so that the file grows and shrinks.
QByteArray Value(std::int64_t i)
{
    return QByteArray::number(i) + QByteArray(int(i % 5) * 40, 'x');
}

QByteArray Expected(std::int64_t i)
{
    return QByteArray(BenchData::IniText) + "[Bench]\r\nCounter=" + Value(i) + "\r\n";
}

QByteArray ReadAll(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

int EntriesBeside(const QString& folder)
{
    return int(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size()) - 1;
}

// The writer: values from first on, each reported once WriteString returned.
[[noreturn]] void Writer(const QString& fileName, std::int64_t first, bool asNobody, int report)
{
    if (asNobody && (setgid(Nobody) != 0 || setuid(Nobody) != 0))
        _exit(90);
    for (std::int64_t i = first;; ++i) {
        try {
            TIniFile(fileName).WriteString("Bench", "Counter", Value(i));
        } catch (const Exception& e) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(e.Message()));
            _exit(91);
        }
        if (write(report, &i, sizeof i) != sizeof i)
            _exit(92);
    }
}

struct Figures {
    int kills = 0;
    int afterFirstWrite = 0;  // kills that found the writer past its first write
    std::int64_t writes = 0;
    int whole = 0;
    int padded = 0;
    int tornOrEmpty = 0;
    int lost = 0;
    int writerFailed = 0;
    int leftAtEnd = 0;
    int mostLeft = 0;
    double seconds = 0;
    double startMs = 0;
    double writeMs = 0;
    std::string notMeasured;  // why the goals have no figure
};

// The counter the file holds when it is one of the expected texts, with
// blank lines allowed at its end (padded), or -1.
std::int64_t CounterOf(const QByteArray& bytes, bool* padded)
{
    const qsizetype at = bytes.indexOf("[Bench]\r\nCounter=");
    if (at < 0)
        return -1;
    const QByteArray tail = bytes.mid(at + 17);
    qsizetype digits = 0;
    while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9')
        ++digits;
    bool ok = false;
    const std::int64_t value = tail.left(digits).toLongLong(&ok);
    if (!ok)
        return -1;
    const QByteArray expected = Expected(value);
    if (!bytes.startsWith(expected))
        return -1;
    const QByteArray rest = bytes.mid(expected.size());
    for (char c : rest)
        if (c != '\n' && c != '\r')
            return -1;
    *padded = !rest.isEmpty();
    return value;
}

// One write of the file, as the writer makes it; why it failed, or empty.
std::string ProbeWrite(const QString& fileName, bool asNobody)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::strerror(errno);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string why;
        if (asNobody && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) {
            why = std::string("cannot become the user nobody: ") + std::strerror(errno);
        } else {
            try {
                TIniFile(fileName).WriteString("Bench", "Counter", Value(0));
            } catch (const Exception& e) {
                why = (asNobody ? "nobody cannot write: " : "") + e.Message().toStdString();
            }
        }
        (void)!write(fds[1], why.data(), why.size());
        _exit(0);
    }
    close(fds[1]);
    std::string why;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        why.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (why.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        why = "the probing writer ended abnormally";
    return why;
}

// The in-place run's own folder below base: root's, and open for nobody to
// pass through (0711), whatever folder the benchmark was started from.
QString MakeOpenFolder(const QString& base, std::string* why)
{
    QByteArray path = QFile::encodeName(base) + "/torva-bench-in-place-XXXXXX";
    if (!mkdtemp(path.data())) {
        *why = "cannot make a folder below " + base.toStdString() + ": " + std::strerror(errno);
        return {};
    }
    if (chmod(path.constData(), 0711) != 0) {
        *why = std::string("chmod: ") + std::strerror(errno);
        return {};
    }
    return QFile::decodeName(path);
}

// Starts a writer process from the counter value first; *reports is the
// read end of the pipe on which it reports each write that returned.
pid_t StartWriter(const QString& fileName, std::int64_t first, bool inPlace, int* reports)
{
    return Bench::StartWriter([&](int report) { Writer(fileName, first, inPlace, report); }, reports);
}

Figures Run(const QString& folder, bool inPlace, int kills, std::mt19937& random)
{
    Figures f;
    const QString fileName = folder + QStringLiteral("/launcher.ini");
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder) || !WriteAll(fileName, Expected(0))) {
        std::fprintf(stderr, "cannot lay out %s\n", qPrintable(folder));
        std::exit(1);
    }
    if (inPlace) {
        // The player may write the file, not the folder.
        const QByteArray name = QFile::encodeName(fileName);
        const QByteArray dir = QFile::encodeName(folder);
        if (chmod(name.constData(), 0666) != 0 || chmod(dir.constData(), 0555) != 0) {
            std::perror("chmod");
            std::exit(1);
        }
    }
    // One write first: a writer that cannot write at all would make every
    // kill below a kill of nothing.
    const std::string refused = ProbeWrite(fileName, inPlace);
    if (!refused.empty()) {
        f.notMeasured = "no write completed: " + refused;
        return f;
    }

    // How long one write takes here, so that the kills fall over whole writes.
    {
        const double start = Bench::NowMs();
        int reports = -1;
        const pid_t pid = StartWriter(fileName, 1, inPlace, &reports);
        std::int64_t value = 0;
        double firstAt = start;
        for (int n = 0; n <= 20; ++n) {
            if (read(reports, &value, sizeof value) != sizeof value)
                break;
            if (n == 0)
                firstAt = Bench::NowMs();
        }
        f.startMs = firstAt - start;
        f.writeMs = (Bench::NowMs() - firstAt) / 20;
        (void)Bench::KillWriter(pid, reports, 0);
    }
    // From the fork to a few writes after the first one.
    std::uniform_int_distribution<int> delayUs(0, int((f.startMs + 4 * f.writeMs) * 1000));

    const double start = Bench::NowMs();
    std::int64_t current = -1;
    for (int k = 0; k < kills; ++k) {
        bool padded = false;
        const std::int64_t before = CounterOf(ReadAll(fileName), &padded);
        if (before < 0) {
            std::fprintf(stderr, "the file is not whole before kill %d\n", k);
            break;
        }
        current = std::max(current, before);
        int reports = -1;
        const pid_t pid = StartWriter(fileName, current + 1, inPlace, &reports);
        usleep(useconds_t(delayUs(random)));
        const Bench::KilledWriter w = Bench::KillWriter(pid, reports, current);
        ++f.kills;
        if (!w.killedBySignal)
            ++f.writerFailed;
        f.writes += w.reports;
        const std::int64_t reported = w.lastReported;
        if (reported > current)
            ++f.afterFirstWrite;

        const std::int64_t after = CounterOf(ReadAll(fileName), &padded);
        if (after < 0) {
            ++f.tornOrEmpty;
            // Start the next round from a whole file again.
            WriteAll(fileName, Expected(reported + 1));
            current = reported + 1;
        } else {
            if (after < reported)
                ++f.lost;
            else if (padded)
                ++f.padded;
            else
                ++f.whole;
            current = std::max(reported, after);
            // Later writes keep blank lines they do not own: start the next
            // round without them, so that each padded file is this kill's.
            if (padded)
                WriteAll(fileName, Expected(current));
        }
        f.mostLeft = std::max(f.mostLeft, EntriesBeside(folder));
    }
    f.seconds = (Bench::NowMs() - start) / 1000;
    f.leftAtEnd = EntriesBeside(folder);
    if (inPlace)
        (void)chmod(QFile::encodeName(folder).constData(), 0755);
    if (f.writes == 0)
        f.notMeasured = "no write completed in " + std::to_string(f.kills) + " kills";
    else if (f.afterFirstWrite == 0)
        f.notMeasured = "no kill landed inside a write";
    return f;
}

void Report(const char* path, const Figures& f)
{
    std::printf("%-34s %6d %8lld %7d %7d %7d %6d %6d %6d %8.1f %8.2f %8.2f\n", path, f.kills,
                static_cast<long long>(f.writes), f.whole, f.padded, f.tornOrEmpty, f.lost,
                f.leftAtEnd, f.mostLeft, f.seconds, f.startMs, f.writeMs);
    Bench::Note(std::string(path) + ": " + std::to_string(f.afterFirstWrite)
                + " kills fell after the writer's first write, in its write loop");
    if (f.writerFailed > 0)
        Bench::Note(std::string(path) + ": " + std::to_string(f.writerFailed)
                    + " writer(s) ended before the kill (a write failed)");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* folderArg = nullptr;
    int kills = 0;
    if (!Bench::ParseFolderAndRuns(argc, argv, 1000, &folderArg, &kills))
        return 2;
    const QString folder = QDir(QString::fromLocal8Bit(folderArg)).absolutePath();
    const QString base = argc > 3 ? QDir(QString::fromLocal8Bit(argv[3])).absolutePath() : QStringLiteral("/var/tmp");
    std::mt19937 random(7);

    std::printf("\n== 5. Writes killed at random instants (SIGKILL), %d kills per path\n", kills);
    std::printf("%-34s %6s %8s %7s %7s %7s %6s %6s %6s %8s %8s %8s\n", "path", "kills", "writes", "whole",
                "padded", "torn", "lost", "left", "most", "seconds", "ms/start", "ms/write");
    const Figures atomic = Run(folder + QStringLiteral("/atomic"), false, kills, random);
    Report("atomic replace", atomic);
    Figures inPlace;
    QString openFolder;
    if (geteuid() != 0) {
        inPlace.notMeasured = "switching to the user nobody needs root";
    } else {
        openFolder = MakeOpenFolder(base, &inPlace.notMeasured);
        if (!openFolder.isEmpty())
            inPlace = Run(openFolder + QStringLiteral("/in-place"), true, kills, random);
    }
    if (inPlace.kills > 0)
        Report("in place (nobody, read-only folder)", inPlace);
    Bench::Note("whole: exactly the expected text; padded: the expected text and blank lines after it;");
    Bench::Note("torn: anything else (empty or cut short); lost: older than the last write that returned;");
    Bench::Note("left: entries beside the file at the end; most: the most seen after any kill;");
    Bench::Note("ms/start: fork to the first write returned; kills fall uniformly from the fork to 4 writes later");
    Bench::Note("folder: " + folder.toStdString()
                + (openFolder.isEmpty() ? "" : "; in place: " + openFolder.toStdString() + " (removed)"));
    if (!openFolder.isEmpty())
        (void)QDir(openFolder).removeRecursively();
    bool ok = true;
    auto goals = [&](const char* name, const Figures& f) {
        ok &= Bench::Goal(std::string(name) + ": torn or empty files after kills", f.tornOrEmpty, 0, "", f.notMeasured);
        ok &= Bench::Goal(std::string(name) + ": lost completed writes", f.lost, 0, "", f.notMeasured);
        ok &= Bench::Goal(std::string(name) + ": files of ours left at the end", f.leftAtEnd, 1, "", f.notMeasured);
    };
    goals("atomic replace", atomic);
    goals("in place", inPlace);
    (void)ok;
    return 0;
}

// What durability costs a write: PLAY's four keys written one by one through
// TIniFile, each an atomic replace synced to disk, against the same four
// edits done as plain rewrites in place (read, edit, truncate and write; no
// sync, no rename). PLAY itself saves its four keys at once (see
// bench_save_commands).
// The folder should be on the real disk: on tmpfs a sync costs nothing.
//
// Usage: bench_ini_writes FOLDER [RUNS]

#include "BenchData.h"
#include "BenchUtil.h"

#include "ConfigKeys.h"
#include "IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/vfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Mode {
    int width, height, depth;
};
// Four modes and three profiles give twelve different rounds before a pair repeats. Width and
// height go from three to four digits, so a rewrite also has to move the bytes after the value.
constexpr Mode Modes[] = {{640, 480, 16}, {800, 600, 16}, {1024, 768, 32}, {1280, 1024, 32}};
constexpr const char* Profiles[] = {"Marta", "Jonas", "TORVA"};

std::string FileSystemOf(const QString& path)
{
    struct statfs fs {};
    if (statfs(QFile::encodeName(path).constData(), &fs) != 0)
        return "unknown";
    // The width and signedness of f_type differ between platforms. In a signed 32-bit field
    // 0x9123683E would be negative; the cast to unsigned long lets it match its case label.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return "ext2/3/4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x01021994: return "tmpfs (a sync costs nothing here)";
    case 0x794C7630: return "overlayfs";
    case 0x2FC12FC1: return "zfs";
    case 0x6969: return "nfs";
    default: {
        char hex[32];
        std::snprintf(hex, sizeof hex, "type 0x%lX", static_cast<unsigned long>(fs.f_type));
        return hex;
    }
    }
}

// Ends the process through std::exit, so callers need no error path of their own and a failed step
// never reaches the figures.
[[noreturn]] void Fail(const char* what, const QString& fileName)
{
    std::fprintf(stderr, "%s: %s\n", what, qPrintable(fileName));
    std::exit(1);
}

// A file that cannot be opened ends the program here, so it is not taken for an empty one.
QByteArray ReadAll(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        Fail("cannot read", fileName);
    return file.readAll();
}

// Lays out both starting files before the timing, and is also the writing half of each timed plain
// write.
void Rewrite(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        Fail("cannot write", fileName);
    // Closing hands QFile's buffer to the system but asks for no sync, so the plain timing does
    // not wait for the disk.
    file.close();
}

// The undurable edit: the value replaced where it stands, as TIniFile does,
// then the file truncated and written again in place. Only keys that exist
// are handled, which is all PLAY writes here.
void PlainWrite(const QString& fileName, QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    QByteArray bytes = ReadAll(fileName);
    bool inSection = false;
    for (qsizetype pos = 0; pos < bytes.size();) {
        qsizetype lf = bytes.indexOf('\n', pos);
        if (lf < 0)
            lf = bytes.size();
        // The carriage return stays outside the range that is replaced, so a CRLF file keeps its
        // line ends.
        qsizetype end = lf > pos && bytes[lf - 1] == '\r' ? lf - 1 : lf;
        const QByteArrayView line = QByteArrayView(bytes).sliced(pos, end - pos).trimmed();
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            // For "[Bench]" close is 6 and the five bytes from 1 on are compared. A header without
            // a closing bracket gives -1 and ends the current section.
            inSection = close > 0 && line.sliced(1, close - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
        } else if (inSection && !line.startsWith(';')) {
            // The search runs on past this line, so the eq < end test below is what keeps a later
            // line's equals sign from being taken for this one's.
            const qsizetype eq = bytes.indexOf('=', pos);
            if (eq >= 0 && eq < end
                && QByteArrayView(bytes).sliced(pos, eq - pos).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
                qsizetype valueBegin = eq + 1;
                // Blanks after the equals sign are kept; those after the old value fall inside the
                // replaced range and go.
                while (valueBegin < end && (bytes[valueBegin] == ' ' || bytes[valueBegin] == '\t'))
                    ++valueBegin;
                // With "Width=640" at pos 0, eq is 5, valueBegin 6 and end 9: three bytes make way
                // for "1024" and the line end moves up by one. The view in line may dangle from
                // here on, which is harmless only because the function returns.
                bytes.replace(valueBegin, end - valueBegin, value.toByteArray());
                Rewrite(fileName, bytes);
                return;
            }
        }
        // A last line without a line feed has lf at the size, so pos passes the end and the loop
        // stops.
        pos = lf + 1;
    }
    Fail("key missing", fileName);
}

// Times the four writes one by one; the last entry is all four.
std::vector<double> Play(int run, const std::function<void(const Config::IntKey&, int)>& writeInt,
                         const std::function<void(const Config::TextKey&, QByteArrayView)>& writeText)
{
    // The round number alone picks the values, so both paths write the same ones in the same
    // round. Round 5 takes 800x600x16 and "TORVA".
    const Mode& mode = Modes[size_t(run) % std::size(Modes)];
    const QByteArray profile(Profiles[size_t(run) % std::size(Profiles)]);
    std::vector<double> t;
    const double start = Bench::NowMs();
    writeInt(Config::Width, mode.width);
    t.push_back(Bench::NowMs());
    writeInt(Config::Height, mode.height);
    t.push_back(Bench::NowMs());
    writeInt(Config::Depth, mode.depth);
    t.push_back(Bench::NowMs());
    writeText(Config::Profile, profile);
    t.push_back(Bench::NowMs());
    // The stamps are points in time, so neighbours are subtracted: start 10 and stamps 13, 15, 18,
    // 22 give 3, 2, 3, 4 and the total 12.
    return {t[0] - start, t[1] - t[0], t[2] - t[1], t[3] - t[2], t[3] - start};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* folderArg = nullptr;
    int runs = 0;
    if (!Bench::ParseFolderAndRuns(argc, argv, 40, &folderArg, &runs))
        return 2;
    const QString folder = QDir(QString::fromLocal8Bit(folderArg)).absolutePath();
    if (!QDir().mkpath(folder + QStringLiteral("/durable")) || !QDir().mkpath(folder + QStringLiteral("/plain")))
        Fail("cannot make", folder);
    const QString durableFile = folder + QStringLiteral("/durable/launcher.ini");
    const QString plainFile = folder + QStringLiteral("/plain/launcher.ini");
    Rewrite(durableFile, BenchData::IniText);
    Rewrite(plainFile, BenchData::IniText);

    // One object serves all rounds, so its construction is not part of any timed write.
    TIniFile ini(durableFile);
    auto durable = [&](int run) {
        return Play(run, [&](const Config::IntKey& k, int v) { ini.Write(k, v); },
                    [&](const Config::TextKey& k, QByteArrayView v) { ini.Write(k, v); });
    };
    auto plain = [&](int run) {
        return Play(run,
                    [&](const Config::IntKey& k, int v) { PlainWrite(plainFile, k.section, k.key, QByteArray::number(v)); },
                    [&](const Config::TextKey& k, QByteArrayView v) { PlainWrite(plainFile, k.section, k.key, v); });
    };

    // Each round adds four samples to a writes list and one to a plays list. The two calls below
    // are discarded; they touch both paths once before anything is kept.
    std::vector<double> durableWrites, plainWrites, durablePlays, plainPlays;
    (void)durable(runs);
    (void)plain(runs);
    for (int r = 0; r < runs; ++r) {
        // Alternating which goes first, so that neither always follows the
        // other's writeback.
        for (int k = 0; k < 2; ++k) {
            const bool isDurable = (r + k) % 2 == 0;
            const std::vector<double> t = isDurable ? durable(r) : plain(r);
            std::vector<double>& writes = isDurable ? durableWrites : plainWrites;
            // The fifth entry is the total and must stay out of the samples for single writes.
            writes.insert(writes.end(), t.begin(), t.begin() + 4);
            (isDurable ? durablePlays : plainPlays).push_back(t[4]);
        }
    }

    const Bench::Stats dw = Bench::Summarize(durableWrites);
    const Bench::Stats pw = Bench::Summarize(plainWrites);
    const Bench::Stats dp = Bench::Summarize(durablePlays);
    const Bench::Stats pp = Bench::Summarize(plainPlays);
    Bench::Heading("3. PLAY's four keys written one by one, " + std::to_string(runs) + " rounds each, alternating, "
                   + std::to_string(QByteArray(BenchData::IniText).size()) + "-byte file");
    Bench::Row("durable write (TIniFile: lock, sync file and folder, rename)", "ms", dw);
    Bench::Row("plain write (read, edit, truncate, write)", "ms", pw);
    Bench::Row("durable, 4 keys (4 writes)", "ms", dp);
    Bench::Row("plain, 4 keys (4 writes)", "ms", pp);
    Bench::Note("folder: " + folder.toStdString() + " on " + FileSystemOf(folder));
    char line[160];
    // The medians are taken per path first and then subtracted; the rounds are not paired.
    std::snprintf(line, sizeof line, "durability costs %.3f ms per write and %.3f ms per 4 keys (difference of medians)",
                  dw.median - pw.median, dp.median - pp.median);
    Bench::Note(line);
    // Both files started alike and took the same edits, so a difference means PlainWrite and
    // TIniFile edit differently and the timings do not compare like with like. The exit code
    // reports it.
    const bool same = ReadAll(durableFile) == ReadAll(plainFile);
    Bench::Note(std::string("check: both files hold the same bytes after the last round: ") + (same ? "yes" : "NO"));
    return same ? 0 : 1;
}

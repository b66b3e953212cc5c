// The game's log (GameLog.h). The keeper is the launcher's own program,
// started again with one argument of its own; the check for that argument
// runs before main, so that every program that can start the game (the
// launcher, its tests, the benchmark) can also keep the game's log.
//
// The game writes its two outputs into a file in memory made for this
// start (a memfd), not into a pipe: a write to a file neither waits for a
// reader nor fails for want of one, so whatever becomes of the keeper
// (stopped, killed, stuck behind a slow disk) the game goes on. The keeper
// is told by inotify when the file grows and when the last program that
// can write to it has closed it, and frees what it has taken. It has two
// threads: the reader takes the output at the game's pace (for the
// launcher's report, and into the log's reach), the writer writes the log
// at the disk's pace. A writer that falls more than a few MiB behind
// leaves out what it has not written yet, past the log's head, down to the
// latest output the log keeps: the log would have left most of it out
// anyway, and its line that says how much was left out counts it. Only a
// keeper that was killed leaves the game's further output in memory, until
// the game and every program that holds its outputs have ended.
#include "GameLog.h"

#include "LauncherError.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace GameLog {

namespace {

constexpr const char* KeeperArgument = "--keep-game-log";
// The keeper's descriptors: the game's output file, the log file (or
// /dev/null), nothing, the socket on which the launcher asks, the watch on
// the output file, and the game's lock (or /dev/null).
constexpr int KeeperInput = 0;
constexpr int KeeperFile = 1;
constexpr int KeeperControl = 3;
constexpr int KeeperWatch = 4;
constexpr int KeeperLock = 5;

constexpr size_t Chunk = 64 << 10;
// The most the writer hands the log at once: fewer writes where each one
// is slow, and less than the tail the log keeps.
constexpr size_t WriteChunk = 256 << 10;
static_assert(qint64(WriteChunk) < TailKept);
// How far the writer may fall behind the reader before output is left out.
constexpr off_t Backlog = 4 << 20;
static_assert(Backlog > TailKept);
// What the keeper hands the launcher when the game has ended: enough to
// find why it failed, among Wine's lines of a busy start.
constexpr size_t ReportHead = 16 << 10;
constexpr size_t ReportTail = 256 << 10;
// How long that report waits for the log's writer to catch up.
constexpr std::chrono::milliseconds ReportPatience{2'000};

// The temporary names of new logs: "<log>.new-<16 hexadecimal digits>".
constexpr const char* TemporaryMark = ".new-";

QByteArray LeftOutLine(quint64 bytes, bool afterLineEnd)
{
    return (afterLineEnd ? QByteArray() : QByteArray("\n")) + LeftOutBegins + QByteArray::number(bytes)
        + " bytes of output left out here: the log keeps the first and the latest output ...]\n";
}

// The log file of the keeper, never larger than LogLimit. Until the limit,
// every byte is appended; then the head stays, and the tail is cut back to
// its latest TailKept bytes each time the file would pass the limit. Output
// left out before it reached the file (LeaveOut) ends the head there, and
// the tail then begins anew after the line that counts what is missing.
class BoundedFile {
public:
    explicit BoundedFile(int fd)
        : m_fd(fd)
    {
    }

    void Append(const char* data, size_t size)
    {
        if (m_fd < 0 || size == 0)
            return;
        if (m_lineStartPending) {
            // The tail begins with a whole line.
            const void* lineEnd = ::memchr(data, '\n', size);
            const size_t dropped = lineEnd ? size_t(static_cast<const char*>(lineEnd) - data) + 1 : size;
            m_leftOut += dropped;
            data += dropped;
            size -= dropped;
            m_lineStartPending = lineEnd == nullptr;
            if (!WriteLeftOutLine() || size == 0)
                return;
        }
        if (m_size + off_t(size) <= LogLimit) {
            if (WriteAt(m_size, data, size))
                m_size += off_t(size);
            return;
        }
        if (m_headEnd < 0 && !CutHead())
            return;
        CutTail(data, size);
    }

    // The given number of bytes of output were left out before what is
    // appended next. The head must be whole (HeadMissing 0).
    void LeaveOut(quint64 bytes)
    {
        if (m_fd < 0)
            return;
        if (m_headEnd < 0) {
            if (!CutHead())
                return;
            m_leftOut += quint64(m_size - m_headEnd);
        } else {
            m_leftOut += quint64(m_size - m_tailStart);
        }
        m_leftOut += bytes;
        m_lineStartPending = true;
        (void)WriteLeftOutLine();
    }

    // How many bytes of output the head still takes: the output's first
    // bytes are never left out.
    qint64 HeadMissing() const { return m_fd < 0 || m_headEnd >= 0 ? 0 : std::max<qint64>(0, HeadKept - m_size); }

    int Error() const { return m_error; }

private:
    bool WriteAt(off_t at, const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::pwrite(m_fd, data, size, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                Stop(n < 0 ? errno : ENOSPC);
                return false;
            }
            data += n;
            size -= size_t(n);
            at += n;
        }
        return true;
    }

    ssize_t ReadAt(off_t at, char* data, size_t size)
    {
        ssize_t n;
        do
            n = ::pread(m_fd, data, size, at);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            Stop(errno);
        return n;
    }

    // A file that cannot be written is left as it is; the output is still
    // read, so the game never waits.
    void Stop(int error)
    {
        m_error = error;
        m_fd = -1;
    }

    // The head ends after its last whole line, where it has one.
    bool CutHead()
    {
        const off_t end = std::min<off_t>(m_size, HeadKept);
        const off_t from = std::max<off_t>(0, end - off_t(Chunk));
        const ssize_t n = ReadAt(from, m_copy, size_t(end - from));
        if (n < 0)
            return false;
        const void* lineEnd = n > 0 ? ::memrchr(m_copy, '\n', size_t(n)) : nullptr;
        m_headEndsLine = lineEnd != nullptr;
        m_headEnd = lineEnd ? from + (static_cast<const char*>(lineEnd) - m_copy) + 1 : end;
        m_tailStart = m_headEnd;
        return true;
    }

    // With the tail empty: the line that says how much is left out, and
    // nothing after it.
    bool WriteLeftOutLine()
    {
        const QByteArray line = LeftOutLine(m_leftOut, m_headEndsLine);
        if (!WriteAt(m_headEnd, line.constData(), size_t(line.size())))
            return false;
        m_size = m_tailStart = m_headEnd + off_t(line.size());
        if (::ftruncate(m_fd, m_size) != 0) {
            Stop(errno);
            return false;
        }
        return true;
    }

    // Keeps the latest TailKept bytes of the tail and the new data, from the
    // first line that begins in them, after the head and the line that says
    // how much is left out.
    void CutTail(const char* data, size_t size)
    {
        const qint64 tail = qint64(m_size - m_tailStart) + qint64(size);
        off_t from = m_size - off_t(std::min<qint64>(TailKept, tail) - qint64(size));
        const ssize_t first = ReadAt(from, m_copy, std::min<size_t>(Chunk, size_t(m_size - from)));
        if (first < 0)
            return;
        if (const void* lineEnd = ::memchr(m_copy, '\n', size_t(first)))
            from += (static_cast<const char*>(lineEnd) - m_copy) + 1;
        m_leftOut += quint64(from - m_tailStart);
        const QByteArray line = LeftOutLine(m_leftOut, m_headEndsLine);
        // Whatever is copied lies far behind where it goes: at least the
        // limit less the head and the kept tail.
        off_t to = m_headEnd;
        if (!WriteAt(to, line.constData(), size_t(line.size())))
            return;
        to += off_t(line.size());
        const off_t newTailStart = to;
        for (off_t at = from; at < m_size;) {
            const ssize_t n = ReadAt(at, m_copy, std::min<size_t>(Chunk, size_t(m_size - at)));
            if (n <= 0 || !WriteAt(to, m_copy, size_t(n)))
                return;
            at += n;
            to += n;
        }
        if (!WriteAt(to, data, size))
            return;
        to += off_t(size);
        if (::ftruncate(m_fd, to) != 0) {
            Stop(errno);
            return;
        }
        m_size = to;
        m_tailStart = newTailStart;
    }

    int m_fd;
    std::atomic<int> m_error{0};  // read by the reader for its report
    off_t m_size = 0;
    off_t m_headEnd = -1;  // -1 until the head is cut
    bool m_headEndsLine = true;
    bool m_lineStartPending = false;  // output was left out in mid-line
    off_t m_tailStart = 0;
    quint64 m_leftOut = 0;
    char m_copy[Chunk];
};

// The first and the latest output, in memory, for the launcher's report.
class Excerpt {
public:
    void Add(const char* data, size_t size)
    {
        const size_t toHead = std::min(size, ReportHead - size_t(m_head.size()));
        m_head.append(data, qsizetype(toHead));
        data += toHead;
        size -= toHead;
        if (size > ReportTail) {
            m_total += size - ReportTail;
            data += size - ReportTail;
            size = ReportTail;
        }
        for (size_t done = 0; done < size;) {
            const size_t at = size_t(m_total % ReportTail);
            const size_t n = std::min(size - done, ReportTail - at);
            std::memcpy(m_ring.data() + at, data + done, n);
            done += n;
            m_total += n;
        }
    }

    QByteArray Text() const
    {
        QByteArray text = m_head;
        if (m_total <= ReportTail)
            return text + m_ring.left(qsizetype(m_total));
        const size_t at = size_t(m_total % ReportTail);
        QByteArray tail = m_ring.mid(qsizetype(at)) + m_ring.left(qsizetype(at));
        // From the first whole line on: a line's end is no reason to quote.
        const qsizetype lineStart = tail.indexOf('\n') + 1;
        tail.remove(0, lineStart);
        return text + LeftOutLine(m_total - ReportTail + quint64(lineStart), text.endsWith('\n')) + tail;
    }

private:
    QByteArray m_head;
    QByteArray m_ring = QByteArray(qsizetype(ReportTail), '\0');
    quint64 m_total = 0;  // bytes after the head
};

bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Gives the memory of output already taken back to the system; the file
// keeps its size, so the game's next write still goes to its end.
void Free(off_t from, off_t to)
{
    if (to > from)
        (void)::fallocate(KeeperInput, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
}

ssize_t ReadInput(char* data, size_t size, off_t at)
{
    ssize_t n;
    do
        n = ::pread(KeeperInput, data, size, at);
    while (n < 0 && errno == EINTR);
    return n;
}

// What the keeper's reader and writer share; offsets are the output file's.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    off_t seen = 0;        // taken by the reader: the writer goes no further
    off_t written = 0;     // the writer has written or left out all before this
    off_t writing = 0;     // the end of what the writer is writing now
    off_t headNeeded = 0;  // the output before this still goes into the log's head
    off_t skipTo = 0;      // the writer leaves out what lies before this
    quint64 generation = 0;  // one more each time the file was cut short
    bool ended = false;      // no program holds the output any more
};

// The writer: the log at the disk's pace, never ahead of the reader.
void WriteLog(Progress& progress, BoundedFile& log, int done)
{
    static char buffer[WriteChunk];
    std::unique_lock lock(progress.mutex);
    for (;;) {
        progress.changed.wait(lock, [&] { return progress.written < progress.seen || progress.ended; });
        if (progress.written >= progress.seen)
            break;  // ended, and everything written
        const quint64 generation = progress.generation;
        const off_t from = progress.written;
        if (progress.skipTo > from && log.HeadMissing() == 0) {
            const off_t to = progress.skipTo;
            progress.written = progress.writing = to;
            lock.unlock();
            log.LeaveOut(quint64(to - from));
            lock.lock();
            if (generation == progress.generation)
                Free(from, to);
            progress.changed.notify_all();
            continue;
        }
        off_t to = std::min<off_t>(progress.seen, from + off_t(WriteChunk));
        const qint64 headMissing = log.HeadMissing();
        if (headMissing > 0)
            to = std::min<off_t>(to, from + headMissing);
        progress.writing = to;
        progress.headNeeded = from + headMissing;
        lock.unlock();
        const ssize_t n = ReadInput(buffer, size_t(to - from), from);
        if (n > 0)
            log.Append(buffer, size_t(n));
        lock.lock();
        if (generation != progress.generation)
            continue;
        // A read that fails cannot be done again: that output is lost.
        progress.written = n > 0 ? from + n : to;
        Free(from, progress.written);
        progress.changed.notify_all();
    }
    lock.unlock();
    (void)::eventfd_write(done, 1);
}

// The reader: everything the game wrote since the last time, into the
// report's excerpt and into the writer's reach.
void TakeOutput(Progress& progress, Excerpt& excerpt)
{
    static char buffer[Chunk];
    struct stat file {};
    if (::fstat(KeeperInput, &file) != 0)
        return;
    std::unique_lock lock(progress.mutex);
    if (file.st_size < progress.seen) {
        // A program opened the file anew and cut it short ("> /dev/stderr"
        // in a script): what is there now is new output.
        ++progress.generation;
        progress.seen = progress.written = progress.writing = progress.skipTo = progress.headNeeded = 0;
    }
    const quint64 generation = progress.generation;
    off_t at = progress.seen;
    lock.unlock();
    while (at < file.st_size) {
        const ssize_t n = ReadInput(buffer, std::min<size_t>(Chunk, size_t(file.st_size - at)), at);
        if (n <= 0)
            break;
        excerpt.Add(buffer, size_t(n));
        at += n;
        lock.lock();
        if (generation != progress.generation)
            return;
        progress.seen = at;
        // Fallen behind: what the writer has not written yet, past the
        // log's head, is left out, down to the latest output the log keeps.
        const off_t kept = std::max({progress.written, progress.writing, progress.headNeeded});
        if (progress.seen - kept > Backlog) {
            progress.skipTo = progress.seen - TailKept;
            Free(kept, progress.skipTo);
        }
        lock.unlock();
        progress.changed.notify_all();
    }
}

// Until the writer has written (or failed to write) all the reader took, or
// the patience runs out: on a disk that is not slow, the launcher's report
// then says how the log really fared, a full disk included.
void AwaitWriter(Progress& progress, std::chrono::milliseconds patience)
{
    std::unique_lock lock(progress.mutex);
    progress.changed.wait_for(lock, patience, [&] { return progress.written >= progress.seen; });
}

// Whether a process other than this one still holds the output file: the
// watch's own count is lost once its queue overflowed.
bool OthersHoldInput()
{
    struct stat input {};
    if (::fstat(KeeperInput, &input) != 0)
        return false;
    const QByteArray self = QByteArray::number(::getpid());
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return false;
    bool held = false;
    while (const dirent* process = ::readdir(processes)) {
        if (held)
            break;
        if (process->d_name[0] < '1' || process->d_name[0] > '9' || self == process->d_name)
            continue;
        const QByteArray fds = QByteArray("/proc/") + process->d_name + "/fd";
        DIR* listing = ::opendir(fds.constData());
        if (!listing)
            continue;
        while (const dirent* fd = ::readdir(listing)) {
            struct stat target {};
            if (fd->d_name[0] != '.' && ::stat((fds + '/' + fd->d_name).constData(), &target) == 0
                && target.st_dev == input.st_dev && target.st_ino == input.st_ino) {
                held = true;
                break;
            }
        }
        ::closedir(listing);
    }
    ::closedir(processes);
    return held;
}

// The keeper's whole run: until no program holds the game's output any
// more, everything is written, and the launcher no longer asks.
[[noreturn]] void KeepLog()
{
    // Not a child of the launcher any more: no one need wait for its end.
    const pid_t keeper = ::fork();
    if (keeper != 0)
        ::_exit(keeper > 0 ? 0 : 1);
    // Started as /proc/self/exe, it would be listed as "exe".
    (void)::prctl(PR_SET_NAME, "torva-game-log");
    // The game is in a session of its own; so is its keeper, and neither a
    // closed terminal nor Ctrl+C in it ends the keeper before the game. A
    // file size limit makes a write fail instead of ending it.
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGTTOU, SIGTTIN, SIGTSTP})
        std::signal(signal, SIG_IGN);
    struct stat file {};
    const bool hasFile = ::fstat(KeeperFile, &file) == 0 && S_ISREG(file.st_mode);

    static BoundedFile log(hasFile ? KeeperFile : -1);
    static Excerpt excerpt;
    static Progress progress;
    progress.headNeeded = log.HeadMissing();
    const int done = ::eventfd(0, EFD_CLOEXEC);
    std::thread(WriteLog, std::ref(progress), std::ref(log), done).detach();

    // The programs that hold the output: each one's opening of the file,
    // the game's first among them, comes after the watch was set.
    int holders = 0;
    bool counted = true;  // false once the watch's queue overflowed
    bool held = true;
    bool written = false;
    bool control = true;
    auto ended = [&] {
        TakeOutput(progress, excerpt);
        held = false;
        {
            const std::lock_guard lock(progress.mutex);
            progress.ended = true;
        }
        progress.changed.notify_all();
        // The game no longer runs: the next PLAY may start it.
        ::close(KeeperLock);
        ::close(KeeperWatch);
    };
    while (!written || control) {
        pollfd fds[3] = {{held ? KeeperWatch : -1, POLLIN, 0},
                         {control ? KeeperControl : -1, POLLIN, 0},
                         {written ? -1 : done, POLLIN, 0}};
        if (::poll(fds, 3, held && !counted ? 1000 : -1) < 0)
            continue;  // EINTR; nothing else can fail with these
        if (held) {
            alignas(inotify_event) char events[4096];
            const ssize_t n = fds[0].revents ? ::read(KeeperWatch, events, sizeof events) : 0;
            bool closedLast = false;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->mask & IN_Q_OVERFLOW)
                    counted = false;
                if (event->mask & IN_OPEN)
                    ++holders;
                if ((event->mask & IN_CLOSE) && --holders == 0)
                    closedLast = true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
            TakeOutput(progress, excerpt);
            if (counted ? closedLast && holders == 0 : !OthersHoldInput())
                ended();
        }
        if (fds[2].revents)
            written = true;
        if (!fds[1].revents)
            continue;
        char request;
        const ssize_t n = ::recv(KeeperControl, &request, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        bool answered = false;
        if (n == 1) {
            // The game has ended: what it wrote is in the file, and taken
            // at once. The log's disk may hold the answer up for a moment,
            // never longer, however slow it is.
            TakeOutput(progress, excerpt);
            AwaitWriter(progress, ReportPatience);
            const QByteArray text = excerpt.Text();
            const qint32 header[2] = {log.Error(), qint32(text.size())};
            answered = SendAll(KeeperControl, reinterpret_cast<const char*>(header), sizeof header)
                && SendAll(KeeperControl, text.constData(), size_t(text.size()));
        }
        if (!answered) {
            // The launcher has let go (or ended).
            ::close(KeeperControl);
            control = false;
        }
    }
    ::_exit(0);
}

// Runs before main: the keeper's mode is asked for only by Keeper::Start,
// which also hands it a socket where the launcher's program has none.
__attribute__((constructor)) void KeeperMode(int argc, char** argv, char**)
{
    struct stat control {};
    if (argc == 2 && std::strcmp(argv[1], KeeperArgument) == 0 && ::fstat(KeeperControl, &control) == 0
        && S_ISSOCK(control.st_mode))
        KeepLog();
}

// A descriptor moved above the ones a started program is given.
int Above(int fd, int lowest)
{
    if (fd < 0 || fd >= lowest)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
    ::close(fd);
    return moved;
}

int CloseAndReturn(std::initializer_list<int> fds, int error)
{
    for (const int fd : fds)
        if (fd >= 0)
            ::close(fd);
    return error;
}

// Folders above the log's are the user's choice ($XDG_STATE_HOME): made
// where missing, for the user alone, and followed as they are.
int MakeFolders(const QByteArray& path)
{
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash < 0)
            return 0;
    }
}

// Temporary logs whose launcher was killed before it could name them. A
// temporary in use is locked by its launcher, and by its keeper for as
// long as that keeper writes to it.
void RemoveLeftovers(int folder)
{
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, "torva-launcher-", 15) != 0 || !std::strstr(name, TemporaryMark))
            continue;
        struct stat info {};
        if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode)) {
            const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                (void)::unlinkat(folder, name, 0);
            ::close(fd);
        } else {
            (void)::unlinkat(folder, name, 0);
        }
    }
    ::closedir(dir);
}

} // namespace

NewLog::NewLog(const QString& path)
    : m_path(path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const qsizetype slash = encoded.lastIndexOf('/');
    const QByteArray folderPath = encoded.left(slash);
    const QByteArray parentPath = folderPath.left(folderPath.lastIndexOf('/'));
    const QByteArray folderName = folderPath.mid(folderPath.lastIndexOf('/') + 1);
    m_name = encoded.mid(slash + 1);
    const QString folderShown = QFile::decodeName(folderPath);

    if (const int error = MakeFolders(parentPath)) {
        Fail(QStringLiteral("%1: %2").arg(QFile::decodeName(parentPath), SystemErrorText(error)));
        return;
    }
    const int parent = ::open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        Fail(QStringLiteral("%1: %2").arg(QFile::decodeName(parentPath), SystemErrorText(errno)));
        return;
    }
    if (::mkdirat(parent, folderName.constData(), 0700) != 0 && errno != EEXIST) {
        Fail(QStringLiteral("%1: %2").arg(folderShown, SystemErrorText(errno)));
        ::close(parent);
        return;
    }
    m_folder = ::openat(parent, folderName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    ::close(parent);
    struct stat folder {};
    if (m_folder < 0) {
        Fail(openError == ELOOP || openError == ENOTDIR
                 ? QStringLiteral("%1 is not a folder but a link or a file").arg(folderShown)
                 : QStringLiteral("%1: %2").arg(folderShown, SystemErrorText(openError)));
        return;
    }
    if (::fstat(m_folder, &folder) != 0 || folder.st_uid != ::geteuid() || (folder.st_mode & (S_IWGRP | S_IWOTH))) {
        Fail(QStringLiteral("the folder %1 is not yours alone: others may write to it").arg(folderShown));
        return;
    }
    struct stat place {};
    if (::fstatat(m_folder, m_name.constData(), &place, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(place.st_mode)) {
        Fail(QStringLiteral("something other than a plain file is in its place"));
        return;
    }
    RemoveLeftovers(m_folder);

    // Created new, as a plain file, and locked at once: a leftover's
    // removal takes only an unlocked file, and a name removed in between
    // is seen and another one made.
    for (int attempt = 0; attempt < 8; ++attempt) {
        m_temporary = m_name + TemporaryMark
            + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
        m_file = ::openat(m_folder, m_temporary.constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_file < 0) {
            if (errno == EEXIST)
                continue;
            Fail(SystemErrorText(errno));
            return;
        }
        struct stat opened {};
        struct stat named {};
        if (::flock(m_file, LOCK_EX | LOCK_NB) == 0 && ::fstat(m_file, &opened) == 0
            && ::fstatat(m_folder, m_temporary.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
            return;
        ::close(m_file);
        m_file = -1;
    }
    Fail(SystemErrorText(EEXIST));
}

NewLog::~NewLog()
{
    if (m_file >= 0) {
        if (!m_published)
            (void)::unlinkat(m_folder, m_temporary.constData(), 0);
        ::close(m_file);
    }
    if (m_folder >= 0)
        ::close(m_folder);
}

void NewLog::Fail(const QString& problem)
{
    m_problem = problem;
    if (m_file >= 0)
        ::close(m_file);
    m_file = -1;
}

bool NewLog::Publish()
{
    if (m_file < 0)
        return false;
    if (::renameat(m_folder, m_temporary.constData(), m_folder, m_name.constData()) != 0) {
        // Without a name the file is of no use to anyone.
        const int error = errno;
        (void)::unlinkat(m_folder, m_temporary.constData(), 0);
        m_problem = SystemErrorText(error);
        return false;
    }
    m_published = true;
    return true;
}

Keeper::~Keeper()
{
    // The keeper goes on alone: it ends with the game.
    if (m_gameOutput >= 0)
        ::close(m_gameOutput);
    if (m_control >= 0)
        ::close(m_control);
}

QString Keeper::Start(int file, int lock)
{
    const int spool = ::memfd_create("torva-game-output", MFD_CLOEXEC);
    if (spool < 0)
        return SystemErrorText(errno);
    const QByteArray spoolPath = "/proc/self/fd/" + QByteArray::number(spool);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0)
        return SystemErrorText(CloseAndReturn({spool}, errno));
    if (::inotify_add_watch(watch, spoolPath.constData(), IN_MODIFY | IN_OPEN | IN_CLOSE) < 0)
        return SystemErrorText(CloseAndReturn({spool, watch}, errno));
    // The game's own opening of the file, after the watch: the first of
    // the holders that the keeper counts. Appended to, whoever writes.
    const int gameOutput = ::open(spoolPath.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (gameOutput < 0)
        return SystemErrorText(CloseAndReturn({spool, watch}, errno));
    int control[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0)
        return SystemErrorText(CloseAndReturn({spool, watch, gameOutput}, errno));
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0)
        return SystemErrorText(CloseAndReturn({spool, watch, gameOutput, control[0], control[1]}, errno));
    // Where the launcher was started with a standard descriptor closed,
    // one of these could be numbered 0 to 5 and be overwritten in the
    // keeper before it is given.
    const int input = Above(spool, KeeperLock + 1);
    const int watched = Above(watch, KeeperLock + 1);
    const int theirs = Above(control[1], KeeperLock + 1);
    const int empty = Above(nothing, KeeperLock + 1);
    const int dupFile = file >= 0 ? ::fcntl(file, F_DUPFD_CLOEXEC, KeeperLock + 1) : -1;
    const int dupLock = lock >= 0 ? ::fcntl(lock, F_DUPFD_CLOEXEC, KeeperLock + 1) : -1;
    const int output = Above(gameOutput, STDERR_FILENO + 1);  // the same for the game
    if (input < 0 || watched < 0 || theirs < 0 || empty < 0 || (file >= 0 && dupFile < 0)
        || (lock >= 0 && dupLock < 0) || output < 0)
        return SystemErrorText(
            CloseAndReturn({input, watched, theirs, empty, dupFile, dupLock, output, control[0]}, EMFILE));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, KeeperInput);
    posix_spawn_file_actions_adddup2(&actions, dupFile >= 0 ? dupFile : empty, KeeperFile);
    posix_spawn_file_actions_adddup2(&actions, empty, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs, KeeperControl);
    posix_spawn_file_actions_adddup2(&actions, watched, KeeperWatch);
    posix_spawn_file_actions_adddup2(&actions, dupLock >= 0 ? dupLock : empty, KeeperLock);
    posix_spawn_file_actions_addclosefrom_np(&actions, KeeperLock + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // The launcher's own program, named as the launcher is in a list of
    // processes.
    const char* program = "/proc/self/exe";
    QByteArray name = QFile::encodeName(QFileInfo(QFile::decodeName(program)).canonicalFilePath());
    if (name.isEmpty())
        name = program;
    QByteArray argument(KeeperArgument);
    char* argv[] = {name.data(), argument.data(), nullptr};
    pid_t starter = -1;
    const int error = ::posix_spawn(&starter, program, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    CloseAndReturn({input, watched, theirs, empty, dupFile, dupLock}, 0);
    if (error != 0)
        return SystemErrorText(CloseAndReturn({output, control[0]}, error));
    // The keeper's first process only starts the one that keeps the log,
    // and says whether it could.
    int status = 0;
    while (::waitpid(starter, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        CloseAndReturn({output, control[0]}, 0);
        return QStringLiteral("its keeper could not be started");
    }
    m_gameOutput = output;
    m_control = control[0];
    return {};
}

void Keeper::ReleaseGameOutput()
{
    if (m_gameOutput >= 0)
        ::close(m_gameOutput);
    m_gameOutput = -1;
}

Keeper::Report Keeper::Ask()
{
    Report report;
    const char request = 'R';
    if (m_control < 0 || ::send(m_control, &request, 1, MSG_NOSIGNAL) != 1)
        return report;
    // The keeper answers at once; a keeper stopped by someone must not
    // hold the launcher up for long.
    constexpr int Patience = 10'000;
    QByteArray answer;
    qint32 header[2] = {0, -1};
    char buffer[Chunk];
    for (;;) {
        if (header[1] < 0 && answer.size() >= qsizetype(sizeof header)) {
            std::memcpy(header, answer.constData(), sizeof header);
            answer.remove(0, sizeof header);
            if (header[1] < 0)
                return report;
        }
        if (header[1] >= 0 && answer.size() >= header[1])
            break;
        pollfd wait{m_control, POLLIN, 0};
        const int ready = ::poll(&wait, 1, Patience);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return report;
        const ssize_t n = ::recv(m_control, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return report;
        answer.append(buffer, n);
    }
    report.answered = true;
    report.writeError = header[0];
    report.output = answer.left(header[1]);
    return report;
}

} // namespace GameLog

// The POSIX side of SafeFiles.h: flock on the folder, a synced temporary
// file renamed over the old one, the folder synced.
#include "SafeFiles.h"

#include "LauncherError.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace SafeFiles {

#ifdef MADV_POPULATE_WRITE
void PrefaultCapacity(QByteArray& buffer)
{
    if (buffer.capacity() < (qsizetype(1) << 20))
        return;
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t>(buffer.data()) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(buffer.data()) + uintptr_t(buffer.capacity())) & ~(page - 1);
    // Only a hint: without it the pages come one by one.
    if (end > begin)
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}
#else
void PrefaultCapacity(QByteArray&) {}
#endif

namespace {

QString ErrorText(int error) { return SystemErrorText(error); }

[[noreturn]] void Fail(int error) { throw Failure{ErrorText(error)}; }

class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd() { (void)Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(int fd)
    {
        (void)Close();
        m_fd = fd;
        return *this;
    }

    operator int() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

    // 0, or the error of close, which can be the first to report a lost write.
    int Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd >= 0 && close(fd) != 0 ? errno : 0;
    }

private:
    int m_fd;
};

QByteArray FolderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// The file a chain of symbolic links leads to, so that a link stays a link
// and its file is written; the path itself when it is no link. A link that
// leads nowhere gives the missing file it names, which the write then makes.
QByteArray FinalTarget(QByteArray path)
{
    // As many links as the system itself follows before it gives up.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        QByteArray link(std::max<qsizetype>(qsizetype(info.st_size), 256) + 1, Qt::Uninitialized);
        const ssize_t n = readlink(path.constData(), link.data(), size_t(link.size()));
        if (n < 0 || n >= link.size())
            Fail(n < 0 ? errno : ENAMETOOLONG);
        link.truncate(n);
        path = link.startsWith('/') ? link : FolderOf(path) + '/' + link;
    }
    Fail(ELOOP);
}

int OpenFolder(const QByteArray& folder) { return open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The folder opened read-only is the lock: it needs no new file, so it
// works in a folder that takes none, for any user who may read the folder.
void Lock(int folder)
{
    // A file system without locks still takes the write.
    while (folder >= 0 && flock(folder, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// 0, or the error of the write that failed. With an offset the bytes go
// there (pwrite), else at the file's own offset.
int WriteAll(int fd, QByteArrayView bytes, off_t at = -1)
{
    const char* data = bytes.data();
    qsizetype size = bytes.size();
    while (size > 0) {
        const ssize_t n = at < 0 ? write(fd, data, size_t(size)) : pwrite(fd, data, size_t(size), at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= n;
        if (at >= 0)
            at += n;
    }
    return 0;
}

// The rest of the file from its current offset; sizeHint is the size it had.
int ReadAll(int fd, qsizetype sizeHint, QByteArray* out)
{
    // One byte more than expected, so that the end shows without regrowing.
    QByteArray bytes(std::max<qsizetype>(sizeHint + 1, 4096), Qt::Uninitialized);
    PrefaultCapacity(bytes);
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t n = read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    *out = std::move(bytes);
    return 0;
}

int SyncFolder(int folder)
{
    // Some file systems cannot sync a folder; the file itself is synced.
    return folder >= 0 && fsync(folder) != 0 && errno != EINVAL ? errno : 0;
}

// The new name is in place: a failed sync of its folder no longer makes the
// write undone, but it may not outlast a crash.
void WarnUnsyncedFolder(const QByteArray& path, int error)
{
    qWarning("%s was written, but its folder could not be synced: %s", path.constData(),
             qPrintable(ErrorText(error)));
}

// A new file beside the old one cannot take its place, though writing the
// old one in place can: a file mounted on its own (EBUSY), a folder on
// another file system (EXDEV), no room or quota for a second copy.
bool InPlaceWouldDo(int error)
{
    return error == EBUSY || error == EXDEV || error == ENOSPC || error == EDQUOT;
}

// Opens the file, trying again for up to PassingHoldTime while another
// program's lease on it is being broken (the open then fails at once with
// EWOULDBLOCK, since it does not wait).
int OpenRetrying(const QByteArray& path, int flags)
{
    const auto until = std::chrono::steady_clock::now() + PassingHoldTime;
    for (;;) {
        const int fd = open(path.constData(), flags);
        if (fd >= 0 || errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until)
            return fd;
        usleep(50'000);
    }
}

bool Exists(const QByteArray& path)
{
    struct stat info {};
    return lstat(path.constData(), &info) == 0;
}

QByteArray SavedOldOf(const QByteArray& target)
{
    return QFile::encodeName(SavedOldName(QFile::decodeName(target)));
}

// With the folder's lock held.
void RecoverLocked(const QByteArray& target)
{
    const QByteArray saving = target + SavingSuffix;
    const QByteArray savedOld = SavedOldOf(target);
    const Recovery recovery = RecoveryOf({Exists(target), Exists(saving), Exists(savedOld)});
    if (recovery.restoreOld)
        (void)rename(savedOld.constData(), target.constData());
    if (recovery.removeSaving)
        (void)unlink(saving.constData());
    if (recovery.removeSavedOld)
        (void)unlink(savedOld.constData());
}

} // namespace

void RecoverCutShortSave(const QString& path)
{
    const QByteArray target = FinalTarget(QFile::encodeName(path));
    // The lock only when there is something to put right: reads stay cheap.
    if (!Exists(target + SavingSuffix) && !Exists(SavedOldOf(target)))
        return;
    const Fd folder(OpenFolder(FolderOf(target)));
    Lock(folder);
    RecoverLocked(target);
}

std::optional<QByteArray> ReadRegularFile(const QString& path)
{
    const Fd fd(OpenRetrying(QFile::encodeName(path), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsOpen()) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        Fail(errno);
    }
    struct stat info {};
    if (fstat(fd, &info) != 0)
        Fail(errno);
    if (S_ISDIR(info.st_mode))
        Fail(EISDIR);
    if (!S_ISREG(info.st_mode))
        throw Failure{NotRegularFile()};
    QByteArray bytes;
    if (const int error = ReadAll(fd, info.st_size, &bytes))
        Fail(error);
    return bytes;
}

class Update::Private {
public:
    QByteArray target;  // the real file, links followed
    Fd folder;          // the lock, and the folder to sync; closed when it cannot be read
    Fd file;            // read and write; closed for a new file
    struct stat info {};
    QByteArray current;

    bool ReplaceWithNewFile(const QByteArray& bytes);
    void RewriteInPlace(const QByteArray& bytes, QByteArrayView blankLine);
    int WriteImage(const InPlaceImage& image, qsizetype size);
};

Update::Update(const QString& path)
    : d(std::make_unique<Private>())
{
    d->target = FinalTarget(QFile::encodeName(path));
    d->folder = OpenFolder(FolderOf(d->target));
    // A folder that cannot be listed can still hold a writable file; only
    // its lock is lost.
    if (!d->folder.IsOpen() && errno != EACCES)
        Fail(errno);
    Lock(d->folder);
    RecoverLocked(d->target);
    // Read and write at once: a file the launcher cannot write is refused
    // before anything happens, and one it cannot read would be replaced by
    // one that lost its content.
    d->file = OpenRetrying(d->target, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (!d->file.IsOpen()) {
        if (errno != ENOENT)
            Fail(errno);
        return;
    }
    if (fstat(d->file, &d->info) != 0)
        Fail(errno);
    if (!S_ISREG(d->info.st_mode))
        throw Failure{NotRegularFile()};
    if (const int error = ReadAll(d->file, d->info.st_size, &d->current))
        Fail(error);
}

Update::~Update() = default;

const QByteArray& Update::Current() const { return d->current; }

void Update::Replace(const QByteArray& bytes, QByteArrayView blankLine)
{
    // A new file would take only this one name: the file's other names
    // would keep the old text.
    const bool moreNames = d->file.IsOpen() && d->info.st_nlink > 1;
    if (moreNames || !d->ReplaceWithNewFile(bytes))
        d->RewriteInPlace(bytes, blankLine);
}

bool Update::Private::ReplaceWithNewFile(const QByteArray& bytes)
{
    // One fixed name, made only under the lock: what stands there is the
    // leftover of a write that was cut short.
    const QByteArray temp = target + SavingSuffix;
    const int leftover = unlink(temp.constData()) == 0 ? 0 : errno;
    Fd out(open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!out.IsOpen()) {
        const int error = errno;
        const bool folderRefuses = error == EACCES || error == EPERM || InPlaceWouldDo(error)
                                   || (error == EEXIST && (leftover == EACCES || leftover == EPERM));
        if (folderRefuses && file.IsOpen())
            return false;
        Fail(error);
    }
    // The new file goes; where the old one can be written in place instead,
    // that is done, else the error is the write's.
    auto discard = [&](int error) {
        (void)out.Close();
        (void)unlink(temp.constData());
        if (InPlaceWouldDo(error) && file.IsOpen())
            return false;
        Fail(error);
    };
    if (file.IsOpen()) {
        struct stat made {};
        if (fstat(out, &made) != 0)
            return discard(errno);
        // Root rewriting a player's file leaves it the player's. Where the
        // owner cannot be kept, the file is rewritten in place instead.
        if ((made.st_uid != info.st_uid || made.st_gid != info.st_gid) && fchown(out, info.st_uid, info.st_gid) != 0) {
            (void)out.Close();
            (void)unlink(temp.constData());
            return false;
        }
        if (fchmod(out, info.st_mode & 07777) != 0)
            return discard(errno);
    }
    if (const int error = WriteAll(out, bytes))
        return discard(error);
    if (fsync(out) != 0)
        return discard(errno);
    if (const int error = out.Close())
        return discard(error);
    if (rename(temp.constData(), target.constData()) != 0)
        return discard(errno);
    if (const int error = SyncFolder(folder))
        WarnUnsyncedFolder(target, error);
    return true;
}

int Update::Private::WriteImage(const InPlaceImage& image, qsizetype size)
{
    // The whole content from the file's start: a write of up to one page
    // there is done whole or not at all, even when the process is killed.
    if (const int error = WriteAll(file, image.image, 0))
        return error;
    if (ftruncate(file, off_t(size)) != 0)
        return errno;
    if (const int error = WriteAll(file, image.tail, off_t(size - image.tail.size())))
        return error;
    return fsync(file) != 0 ? errno : 0;
}

void Update::Private::RewriteInPlace(const QByteArray& bytes, QByteArrayView blankLine)
{
    const int error = WriteImage(MakeInPlaceImage(bytes, current.size(), blankLine), bytes.size());
    if (error == 0)
        return;
    // The old bytes back; where even that fails, the file holds neither
    // version, and the player must hear it.
    const bool restored = WriteImage({current, {}}, current.size()) == 0;
    throw Failure{ErrorText(error), !restored};
}

namespace {

// Moves temp to target unless target exists: 0, or the error (EEXIST when
// it exists).
int MoveToNewName(const QByteArray& temp, const QByteArray& target)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
#endif
    // No exclusive rename on this file system: a second name, then the
    // temporary one removed.
    if (link(temp.constData(), target.constData()) == 0) {
        (void)unlink(temp.constData());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
    // Neither (some network and FUSE file systems): the name is claimed by
    // an empty file and then replaced by the copy. A crash in between leaves
    // that empty file; nothing of another program is ever replaced.
    const Fd claim(open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!claim.IsOpen())
        return errno;
    if (rename(temp.constData(), target.constData()) != 0) {
        const int error = errno;
        (void)unlink(target.constData());
        return error;
    }
    return 0;
}

} // namespace

CopyResult CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to, QString* error)
{
    auto failed = [&](const QString& reason) {
        *error = reason;
        return CopyResult::Failed;
    };
    const QByteArray target(to.c_str());
    struct stat info {};
    // Spares copying a large template in vain; the move checks again.
    if (lstat(target.constData(), &info) == 0)
        return CopyResult::Exists;
    // Without waiting on a named pipe; only a regular file is copied.
    const Fd in(OpenRetrying(QByteArray(from.c_str()), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!in.IsOpen() || fstat(in, &info) != 0)
        return failed(ErrorText(errno));
    if (S_ISDIR(info.st_mode))
        return failed(ErrorText(EISDIR));
    if (!S_ISREG(info.st_mode))
        return failed(NotRegularFile());

    const QByteArray folderName = FolderOf(target);
    const Fd folder(OpenFolder(folderName));
    if (!folder.IsOpen() && errno != EACCES)
        return failed(ErrorText(errno));
    Lock(folder);
    const QByteArray temp = folderName + '/' + CopyingName;
    (void)unlink(temp.constData());
    Fd out(open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!out.IsOpen())
        return failed(ErrorText(errno));
    auto discard = [&](int e) {
        (void)out.Close();
        (void)unlink(temp.constData());
        return failed(ErrorText(e));
    };
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return discard(errno);
        if (n == 0)
            break;
        if (const int e = WriteAll(out, QByteArrayView(buffer.data(), n)))
            return discard(e);
    }
    if (fsync(out) != 0)
        return discard(errno);
    if (const int e = out.Close())
        return discard(e);
    if (const int e = MoveToNewName(temp, target)) {
        (void)unlink(temp.constData());
        if (e == EEXIST)
            return CopyResult::Exists;
        return failed(ErrorText(e));
    }
    if (const int e = SyncFolder(folder))
        WarnUnsyncedFolder(target, e);
    return CopyResult::Done;
}

std::filesystem::path PathOf(const QByteArray& bytes) { return std::filesystem::path(bytes.toStdString()); }

} // namespace SafeFiles

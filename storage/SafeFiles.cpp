#include "SafeFiles.h"

#include "LauncherError.h"

#include <QFile>

#include <cstdint>

#ifdef Q_OS_WIN
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>
#endif

namespace SafeFiles {

QString SavingName(const QString& path) { return path + QLatin1String(SavingSuffix); }

namespace {

// Our own reason where no call failed: the file is a folder's neighbour of
// another kind (a named pipe, a device), which is never read or written.
QString NotRegularFile() { return QStringLiteral("Not a regular file"); }

} // namespace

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

#ifndef Q_OS_WIN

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

// The file a link leads to, so that the link stays a link; the path itself
// when it leads nowhere yet.
QByteArray RealFile(const QByteArray& path)
{
    char* real = realpath(path.constData(), nullptr);
    if (!real)
        return path;
    QByteArray resolved(real);
    free(real);
    return resolved;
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

} // namespace

std::optional<QByteArray> ReadRegularFile(const QString& path)
{
    const Fd fd(open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    QByteArray bytes;
    if (!fd.IsOpen() || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ReadAll(fd, info.st_size, &bytes) != 0)
        return std::nullopt;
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
};

Update::Update(const QString& path)
    : d(std::make_unique<Private>())
{
    d->target = RealFile(QFile::encodeName(path));
    d->folder = OpenFolder(FolderOf(d->target));
    // A folder that cannot be listed can still hold a writable file; only
    // its lock is lost.
    if (!d->folder.IsOpen() && errno != EACCES)
        Fail(errno);
    Lock(d->folder);
    // Read and write at once: a file the launcher cannot write is refused
    // before anything happens, and one it cannot read would be replaced by
    // one that lost its content.
    d->file = open(d->target.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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
    if (!d->ReplaceWithNewFile(bytes))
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
        const bool folderRefuses = error == EACCES || error == EPERM
                                   || (error == EEXIST && (leftover == EACCES || leftover == EPERM));
        if (folderRefuses && file.IsOpen())
            return false;
        Fail(error);
    }
    auto discard = [&](int error) {
        (void)out.Close();
        (void)unlink(temp.constData());
        Fail(error);
    };
    if (file.IsOpen()) {
        struct stat made {};
        if (fstat(out, &made) != 0)
            discard(errno);
        // Root rewriting a player's file leaves it the player's. Where the
        // owner cannot be kept, the file is rewritten in place instead.
        if ((made.st_uid != info.st_uid || made.st_gid != info.st_gid) && fchown(out, info.st_uid, info.st_gid) != 0) {
            (void)out.Close();
            (void)unlink(temp.constData());
            return false;
        }
        if (fchmod(out, info.st_mode & 07777) != 0)
            discard(errno);
    }
    if (const int error = WriteAll(out, bytes))
        discard(error);
    if (fsync(out) != 0)
        discard(errno);
    if (const int error = out.Close())
        discard(error);
    if (rename(temp.constData(), target.constData()) != 0)
        discard(errno);
    if (const int error = SyncFolder(folder))
        Fail(error);
    return true;
}

void Update::Private::RewriteInPlace(const QByteArray& bytes, QByteArrayView blankLine)
{
    // While the new text is shorter, blank lines fill it up to the old
    // length, so that a file cut off before its truncation still reads as
    // the new settings.
    QByteArray image = bytes;
    if (image.size() < current.size() && !blankLine.isEmpty()) {
        const qsizetype missing = current.size() - image.size();
        image += blankLine.toByteArray().repeated(missing / blankLine.size());
        image.append(current.size() - image.size(), '\n');
    }
    auto restore = [&](int error) {
        (void)WriteAll(file, current, 0);
        (void)ftruncate(file, off_t(current.size()));
        (void)fsync(file);
        Fail(error);
    };
    // The whole content from the file's start: a write of up to one page
    // there is done whole or not at all, even when the process is killed.
    if (const int error = WriteAll(file, image, 0))
        restore(error);
    if (ftruncate(file, off_t(bytes.size())) != 0)
        restore(errno);
    if (fsync(file) != 0)
        restore(errno);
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
    const Fd in(open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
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
        return failed(ErrorText(e));
    return CopyResult::Done;
}

#else // Q_OS_WIN

// Windows: the same steps with the Win32 calls. The lock is a named mutex
// of the file's path (a folder handle cannot be locked there); the atomic
// replace is ReplaceFileW, which keeps the old file's attributes, owner and
// security; a read-only folder falls back on a rewrite of the file in place.
// Error texts come from FormatMessageW.

namespace {

QString ErrorText(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("Error %1").arg(error);
    LocalFree(text);
    // The error box adds its own full stop.
    while (message.endsWith(u'.'))
        message.chop(1);
    return message;
}

[[noreturn]] void Fail(DWORD error) { throw Failure{ErrorText(error)}; }

std::wstring Native(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE)
        : m_h(h)
    {
    }
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(HANDLE h)
    {
        Close();
        m_h = h;
        return *this;
    }
    operator HANDLE() const { return m_h; }
    bool IsOpen() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
    BOOL Close()
    {
        const BOOL ok = IsOpen() ? CloseHandle(m_h) : TRUE;
        m_h = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE m_h;
};

bool IsRegularFile(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info {};
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)
           && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

DWORD WriteAll(HANDLE h, const char* data, qsizetype size)
{
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<qsizetype>(size, 1 << 30));
        if (!WriteFile(h, data, chunk, &written, nullptr))
            return GetLastError();
        data += written;
        size -= written;
    }
    return 0;
}

DWORD ReadAll(HANDLE h, QByteArray* out)
{
    QByteArray bytes;
    char buffer[1 << 16];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr))
            return GetLastError();
        if (got == 0)
            break;
        bytes.append(buffer, qsizetype(got));
    }
    *out = std::move(bytes);
    return 0;
}

// A mutex named after the file's path, shared by every launcher of the session.
HANDLE PathMutex(const QString& path)
{
    const QByteArray key = QCryptographicHash::hash(QFileInfo(path).absoluteFilePath().toLower().toUtf8(),
                                                    QCryptographicHash::Sha1)
                               .toHex();
    const std::wstring name = L"Local\\TORVA-" + QString::fromLatin1(key).toStdWString();
    HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
    if (m)
        WaitForSingleObject(m, INFINITE);
    return m;
}

} // namespace

std::optional<QByteArray> ReadRegularFile(const QString& path)
{
    const Handle h(CreateFileW(Native(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    QByteArray bytes;
    if (!h.IsOpen() || !IsRegularFile(h) || ReadAll(h, &bytes) != 0)
        return std::nullopt;
    return bytes;
}

class Update::Private {
public:
    QString target;
    Handle mutex{nullptr};
    Handle file;
    QByteArray current;

    ~Private()
    {
        if (mutex.IsOpen())
            ReleaseMutex(mutex);
    }
};

Update::Update(const QString& path)
    : d(std::make_unique<Private>())
{
    const QFileInfo info(path);
    d->target = info.isSymLink() ? info.symLinkTarget() : path;
    d->mutex = PathMutex(d->target);
    d->file = CreateFileW(Native(d->target).c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!d->file.IsOpen()) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            Fail(error);
        return;
    }
    if (!IsRegularFile(d->file))
        throw Failure{NotRegularFile()};
    if (const DWORD error = ReadAll(d->file, &d->current))
        Fail(error);
}

Update::~Update() = default;

const QByteArray& Update::Current() const { return d->current; }

void Update::Replace(const QByteArray& bytes, QByteArrayView blankLine)
{
    const std::wstring target = Native(d->target);
    const std::wstring temp = Native(SavingName(d->target));
    (void)DeleteFileW(temp.c_str());
    Handle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (out.IsOpen()) {
        auto discard = [&](DWORD error) {
            out.Close();
            (void)DeleteFileW(temp.c_str());
            Fail(error);
        };
        if (const DWORD error = WriteAll(out, bytes.constData(), bytes.size()))
            discard(error);
        if (!FlushFileBuffers(out))
            discard(GetLastError());
        out.Close();
        const bool exists = d->file.IsOpen();
        d->file.Close();
        const BOOL moved = exists ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                                 REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                                  : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        if (!moved)
            discard(GetLastError());
        return;
    }
    const DWORD refused = GetLastError();
    if (refused != ERROR_ACCESS_DENIED || !d->file.IsOpen())
        Fail(refused);
    // The folder takes no new file: one write from the start, filled with
    // blank lines up to the old length, then cut.
    QByteArray image = bytes;
    if (image.size() < d->current.size() && !blankLine.isEmpty()) {
        image += blankLine.toByteArray().repeated((d->current.size() - image.size()) / blankLine.size());
        image.append(d->current.size() - image.size(), '\n');
    }
    auto rewrite = [&](const QByteArray& content, qsizetype length) -> DWORD {
        LARGE_INTEGER zero {};
        LARGE_INTEGER end {};
        end.QuadPart = length;
        if (!SetFilePointerEx(d->file, zero, nullptr, FILE_BEGIN))
            return GetLastError();
        if (const DWORD error = WriteAll(d->file, content.constData(), content.size()))
            return error;
        if (!SetFilePointerEx(d->file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(d->file)
            || !FlushFileBuffers(d->file))
            return GetLastError();
        return 0;
    };
    if (const DWORD error = rewrite(image, bytes.size())) {
        (void)rewrite(d->current, d->current.size());
        Fail(error);
    }
}

CopyResult CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to, QString* error)
{
    auto failed = [&](DWORD e) {
        *error = ErrorText(e);
        return CopyResult::Failed;
    };
    if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES)
        return CopyResult::Exists;
    const Handle in(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!in.IsOpen())
        return failed(GetLastError());
    if (!IsRegularFile(in)) {
        *error = NotRegularFile();
        return CopyResult::Failed;
    }
    const std::filesystem::path folder = std::filesystem::absolute(to).parent_path();
    const Handle mutex(PathMutex(QString::fromStdWString(folder.wstring())));
    const std::wstring temp = (folder / CopyingName).wstring();
    (void)DeleteFileW(temp.c_str());
    Handle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN, nullptr));
    CopyResult result = CopyResult::Done;
    if (!out.IsOpen()) {
        result = failed(GetLastError());
    } else {
        char buffer[1 << 16];
        for (DWORD got = 0; result == CopyResult::Done;) {
            if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr))
                result = failed(GetLastError());
            else if (got == 0)
                break;
            else if (const DWORD e = WriteAll(out, buffer, got))
                result = failed(e);
        }
        if (result == CopyResult::Done && !FlushFileBuffers(out))
            result = failed(GetLastError());
        out.Close();
        // Without MOVEFILE_REPLACE_EXISTING the move never replaces a file.
        if (result == CopyResult::Done
            && !MoveFileExW(temp.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
            const DWORD e = GetLastError();
            result = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? CopyResult::Exists : failed(e);
        }
        if (result != CopyResult::Done)
            (void)DeleteFileW(temp.c_str());
        else
            SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    ReleaseMutex(mutex);
    return result;
}

#endif

} // namespace SafeFiles

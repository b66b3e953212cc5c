// The Windows side of SafeFiles.h: the same steps with the Win32 calls. The
// lock is a named mutex of the file's final path (a folder handle cannot be
// locked there); the atomic replace is ReplaceFileW, which keeps the old
// file's attributes, owner and security; a read-only folder, a full disk, a
// file in use, a file that may be written but not removed and a file with
// more than one name fall back on a rewrite of the file in place. Error texts come from FormatMessageW. Names of profiles are the
// ANSI code page's bytes, as the game's ANSI file functions take them.
#include "SafeFiles.h"

#include "LauncherError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <sddl.h>

#include <cerrno>
#include <chrono>

namespace SafeFiles {

void PrefaultCapacity(QByteArray&) {}

namespace {

QString ErrorText(DWORD error) { return WindowsErrorText(error); }

[[noreturn]] void Fail(DWORD error) { throw Failure{ErrorText(error)}; }

// A new file beside the old one cannot be had, or cannot take the old one's
// place, though writing the old one in place can: no room or quota for a
// second copy, a file that another program holds open without letting it
// be removed.
bool InPlaceWouldDo(DWORD error)
{
    // ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack.
    constexpr DWORD DiskQuotaExceeded = 1295;
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == DiskQuotaExceeded
           || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// A sharing or lock violation passes once the other program lets the file go.
bool IsPassing(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// Runs attempt (0 or an error) again while it fails for a passing reason,
// for up to PassingHoldTime.
template <class Attempt>
DWORD Retrying(Attempt attempt)
{
    const auto until = std::chrono::steady_clock::now() + PassingHoldTime;
    for (;;) {
        const DWORD error = attempt();
        if (!IsPassing(error) || std::chrono::steady_clock::now() >= until)
            return error;
        Sleep(50);
    }
}

// The file a chain of symbolic links leads to, so that a link stays a link
// and its file is written (made when missing); the path itself when it is
// no link. Shortcuts (.lnk files) are files of their own.
QString FinalTarget(QString path)
{
    for (int hop = 0; hop < 63; ++hop) {
        const QFileInfo info(path);
        if (!info.isSymbolicLink())
            return path;
        const QString next = info.symLinkTarget();
        if (next.isEmpty())
            return path;
        path = next;
    }
    Fail(ERROR_CANT_RESOLVE_FILENAME);
}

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

// The path of the open handle as the system resolves it: junctions and
// links followed, short 8.3 names made long. Empty when it cannot tell.
QString FinalPathOf(HANDLE h)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
        if (n == 0)
            return {};
        if (n < path.size())
            return QString::fromWCharArray(path.data(), int(n));
        path.resize(n);
    }
}

// The name of the mutex of path in a namespace (Global or Local).
std::wstring MutexName(const wchar_t* space, const QString& path)
{
    const QByteArray key = QCryptographicHash::hash(LockName(path).toUtf8(), QCryptographicHash::Sha1).toHex();
    return std::wstring(space) + L"\\TORVA-" + QString::fromLatin1(key).toStdWString();
}

// A mutex of every session: the player's own launcher in another session
// (Remote Desktop, a second sign-in), or another player of a folder they
// share, saves the same file. Any signed-in user may wait on it and release
// it, whoever made it, and an elevated launcher's mutex stays open to the
// others (medium integrity, not its own high one).
HANDLE GlobalMutex(const QString& path)
{
    const std::wstring name = MutexName(L"Global", path);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;AU)S:(ML;;NW;;;ME)",
                                                             SDDL_REVISION_1, &descriptor, nullptr))
        attributes.lpSecurityDescriptor = descriptor;
    HANDLE m = CreateMutexW(descriptor ? &attributes : nullptr, FALSE, name.c_str());
    if (!m && GetLastError() == ERROR_ACCESS_DENIED)
        m = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
    LocalFree(descriptor);
    return m;
}

// The mutex of the file's path, waited for: the global one, else (a name
// taken by something that is no mutex, a system without the global
// namespace) one of this session.
HANDLE PathMutex(const QString& path)
{
    HANDLE m = GlobalMutex(path);
    if (!m)
        m = CreateMutexW(nullptr, FALSE, MutexName(L"Local", path).c_str());
    if (m)
        WaitForSingleObject(m, INFINITE);
    return m;
}

} // namespace

QString LockName(const QString& path)
{
    const QFileInfo file(path);
    // The file's long name where it exists; a missing file has no short one.
    QString name = file.fileName();
    const std::wstring native = Native(file.absoluteFilePath());
    std::wstring longPath(native.size() + MAX_PATH, L'\0');
    const DWORD n = GetLongPathNameW(native.c_str(), longPath.data(), DWORD(longPath.size()));
    if (n > 0 && n < longPath.size())
        name = QFileInfo(QString::fromWCharArray(longPath.data(), int(n))).fileName();
    // The folder as the system resolves it; no access is asked, so no
    // other program's hold on it is in the way.
    const Handle folder(CreateFileW(Native(file.absolutePath()).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    QString folderPath = folder.IsOpen() ? FinalPathOf(folder) : QString();
    if (folderPath.isEmpty())
        folderPath = QDir::toNativeSeparators(file.absolutePath());
    if (!folderPath.endsWith(u'\\'))
        folderPath += u'\\';
    return (folderPath + name).toLower();
}

std::wstring LockMutexName(const QString& path) { return MutexName(L"Global", path); }

namespace {

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// With the file's lock held.
void RecoverLocked(const QString& target)
{
    const std::wstring name = Native(target);
    const std::wstring saving = Native(SavingName(target));
    const std::wstring savedOld = Native(SavedOldName(target));
    const Recovery recovery = RecoveryOf({Exists(name), Exists(saving), Exists(savedOld)});
    if (recovery.restoreOld)
        (void)MoveFileExW(savedOld.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH);
    if (recovery.removeSaving)
        (void)DeleteFileW(saving.c_str());
    if (recovery.removeSavedOld)
        (void)DeleteFileW(savedOld.c_str());
}

} // namespace

void RecoverCutShortSave(const QString& path)
{
    const QString target = FinalTarget(path);
    // The lock only when there is something to put right: reads stay cheap.
    if (!Exists(Native(SavingName(target))) && !Exists(Native(SavedOldName(target))))
        return;
    const Handle mutex(PathMutex(target));
    RecoverLocked(target);
    if (mutex.IsOpen())
        ReleaseMutex(mutex);
}

std::optional<QByteArray> ReadRegularFile(const QString& path)
{
    // Ours, for a file that is no file (a device): no call failed.
    constexpr DWORD NotRegular = ~DWORD(0);
    QByteArray bytes;
    const DWORD error = Retrying([&]() -> DWORD {
        const Handle h(CreateFileW(Native(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.IsOpen())
            return GetLastError();
        if (!IsRegularFile(h))
            return NotRegular;
        return ReadAll(h, &bytes);
    });
    if (error == 0)
        return bytes;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return std::nullopt;
    if (error == NotRegular)
        throw Failure{NotRegularFile()};
    Fail(error);
}

class Update::Private {
public:
    QString target;
    Handle mutex{nullptr};
    Handle file;
    DWORD links = 0;
    QByteArray current;

    ~Private()
    {
        if (mutex.IsOpen())
            ReleaseMutex(mutex);
    }

    // Read and write at once: a file the launcher cannot write is refused
    // before anything happens.
    HANDLE OpenTarget() const
    {
        return CreateFileW(Native(target).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    bool ReplaceWithNewFile(const QByteArray& bytes);
    void RewriteInPlace(const QByteArray& bytes, QByteArrayView blankLine);
    DWORD WriteImage(const InPlaceImage& image, qsizetype size);
};

Update::Update(const QString& path)
    : d(std::make_unique<Private>())
{
    d->target = FinalTarget(path);
    d->mutex = PathMutex(d->target);
    RecoverLocked(d->target);
    const DWORD error = Retrying([&]() -> DWORD {
        d->file = d->OpenTarget();
        return d->file.IsOpen() ? 0 : GetLastError();
    });
    if (error == ERROR_FILE_NOT_FOUND)
        return;
    if (error != 0)
        Fail(error);
    if (!IsRegularFile(d->file))
        throw Failure{NotRegularFile()};
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileInformationByHandle(d->file, &info))
        d->links = info.nNumberOfLinks;
    if (const DWORD error = ReadAll(d->file, &d->current))
        Fail(error);
}

Update::~Update() = default;

const QByteArray& Update::Current() const { return d->current; }

void Update::Replace(const QByteArray& bytes, QByteArrayView blankLine)
{
    // A new file would take only this one name: the file's other names
    // would keep the old text.
    if (d->links > 1 || !d->ReplaceWithNewFile(bytes))
        d->RewriteInPlace(bytes, blankLine);
}

bool Update::Private::ReplaceWithNewFile(const QByteArray& bytes)
{
    const std::wstring targetName = Native(target);
    const std::wstring temp = Native(SavingName(target));
    // Where ReplaceFileW puts the old file while it moves the new one in:
    // the old file can always be found again under this name.
    const std::wstring backup = Native(SavedOldName(target));
    (void)DeleteFileW(temp.c_str());
    Handle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.IsOpen()) {
        const DWORD refused = GetLastError();
        if ((refused == ERROR_ACCESS_DENIED || InPlaceWouldDo(refused)) && file.IsOpen())
            return false;
        Fail(refused);
    }
    auto discard = [&](DWORD error) {
        out.Close();
        (void)DeleteFileW(temp.c_str());
        if (InPlaceWouldDo(error) && file.IsOpen())
            return false;
        Fail(error);
    };
    if (const DWORD error = WriteAll(out, bytes.constData(), bytes.size()))
        return discard(error);
    if (!FlushFileBuffers(out))
        return discard(GetLastError());
    out.Close();
    if (!file.IsOpen()) {
        if (!MoveFileExW(temp.c_str(), targetName.c_str(), MOVEFILE_WRITE_THROUGH))
            return discard(GetLastError());
        return true;
    }
    // The old file exists, so a file under the backup name is a leftover.
    (void)DeleteFileW(backup.c_str());
    file.Close();
    if (ReplaceFileW(targetName.c_str(), temp.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr)) {
        (void)DeleteFileW(backup.c_str());
        return true;
    }
    const DWORD error = GetLastError();
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 leaves the old file under the backup
    // name; the other failures leave both files under their own names, since
    // a backup name was given. Whatever the call left, the old file is put
    // back under its name before the new one goes; where it cannot be, both
    // stay, and the player hears that the file is not what it was.
    if (GetFileAttributesW(targetName.c_str()) == INVALID_FILE_ATTRIBUTES
        && GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES
        && !MoveFileExW(backup.c_str(), targetName.c_str(), MOVEFILE_WRITE_THROUGH))
        throw Failure{ErrorText(error), true};
    const bool inPlace = InPlaceAfterReplaceFailed(error, GetFileAttributesW(targetName.c_str()));
    if (inPlace)
        file = OpenTarget();
    (void)DeleteFileW(temp.c_str());
    if (inPlace && file.IsOpen())
        return false;
    Fail(error);
}

bool InPlaceAfterReplaceFailed(unsigned long error, unsigned long attributes)
{
    // The old file held open by another program that lets nobody remove it
    // (the game, an editor, a virus scanner), or one that may be written but
    // not removed (its security or its folder's says so). A read-only file
    // must stay as it is, even where it could be opened for writing (Wine
    // lets root do so).
    if (error == ERROR_ACCESS_DENIED)
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY);
    return error == ERROR_SHARING_VIOLATION || InPlaceWouldDo(error);
}

DWORD Update::Private::WriteImage(const InPlaceImage& image, qsizetype size)
{
    LARGE_INTEGER zero {};
    LARGE_INTEGER end {};
    end.QuadPart = size;
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN))
        return GetLastError();
    if (const DWORD error = WriteAll(file, image.image.constData(), image.image.size()))
        return error;
    if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
        return GetLastError();
    if (!image.tail.isEmpty()) {
        LARGE_INTEGER tail {};
        tail.QuadPart = size - image.tail.size();
        if (!SetFilePointerEx(file, tail, nullptr, FILE_BEGIN))
            return GetLastError();
        if (const DWORD error = WriteAll(file, image.tail.constData(), image.tail.size()))
            return error;
    }
    return FlushFileBuffers(file) ? 0 : GetLastError();
}

void Update::Private::RewriteInPlace(const QByteArray& bytes, QByteArrayView blankLine)
{
    if (!file.IsOpen())
        Fail(ERROR_FILE_NOT_FOUND);
    const DWORD error = WriteImage(MakeInPlaceImage(bytes, current.size(), blankLine), bytes.size());
    if (error == 0)
        return;
    // The old bytes back; where even that fails, the file holds neither
    // version, and the player must hear it.
    const bool restored = WriteImage({current, {}}, current.size()) == 0;
    throw Failure{ErrorText(error), !restored};
}

CopyResult CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to, QString* error)
{
    auto failed = [&](DWORD e) {
        *error = ErrorText(e);
        return CopyResult::Failed;
    };
    if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES)
        return CopyResult::Exists;
    Handle in;
    if (const DWORD e = Retrying([&]() -> DWORD {
            in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            return in.IsOpen() ? 0 : GetLastError();
        }))
        return failed(e);
    if (!IsRegularFile(in)) {
        BY_HANDLE_FILE_INFORMATION info {};
        // A folder is said as on every platform.
        *error = GetFileInformationByHandle(in, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                     ? SystemErrorText(EISDIR)
                     : NotRegularFile();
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

std::filesystem::path PathOf(const QByteArray& bytes)
{
    // The game's ANSI functions read the name in the ANSI code page; so
    // does this conversion, where the C++ library would read UTF-8.
    if (bytes.isEmpty())
        return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()), wide.data(), n);
    return std::filesystem::path(wide);
}

} // namespace SafeFiles

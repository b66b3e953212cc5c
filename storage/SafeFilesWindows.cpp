// The Windows side of SafeFiles.h: the same steps with the Win32 calls. The
// lock is a named mutex of the file's path (a folder handle cannot be locked
// there); the atomic replace is ReplaceFileW, which keeps the old file's
// attributes, owner and security; a read-only folder falls back on a rewrite
// of the file in place. Error texts come from FormatMessageW.
#include "SafeFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace SafeFiles {

void PrefaultCapacity(QByteArray&) {}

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

} // namespace SafeFiles

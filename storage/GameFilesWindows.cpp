// The Windows facts behind GameFiles: the known folders that Windows
// virtualizes, the launcher's token, whether the user may write or delete a
// file, what Windows is told of the game (its manifest, its compatibility
// layers), long names for short ones, and the wide listing of a folder,
// whose names are the file system's own (the ANSI search would give
// look-alikes of the letters its code page lacks, and two files could then
// share one name).
#include "GameFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

namespace GameFiles {

namespace {

QString KnownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)))
        folder = QString::fromWCharArray(path);
    CoTaskMemFree(path);
    return folder;
}

// A DWORD flag of the token; false where the system does not say (Wine has
// no virtualization and answers no question about it).
bool TokenFlag(HANDLE token, TOKEN_INFORMATION_CLASS what)
{
    DWORD value = 0;
    DWORD size = 0;
    return GetTokenInformation(token, what, &value, sizeof value, &size) && value != 0;
}

VirtualStore::Token LauncherToken()
{
    VirtualStore::Token result;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return result;
    TOKEN_ELEVATION elevation {};
    DWORD size = 0;
    result.elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)
                      && elevation.TokenIsElevated != 0;
    result.virtualizationAllowed = TokenFlag(token, TokenVirtualizationAllowed);
    result.launcherVirtualized = TokenFlag(token, TokenVirtualizationEnabled);
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    result.consentElevates = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size)
                             && type == TokenElevationTypeLimited;
    CloseHandle(token);
    return result;
}

// The path with its short names made long as far as it exists; a missing
// tail (a file not made yet) is kept as given.
QString LongPath(const QString& path)
{
    QString existing = QDir::toNativeSeparators(path);
    QString tail;
    for (;;) {
        const std::wstring wide = existing.toStdWString();
        std::wstring out(wide.size() + MAX_PATH, L'\0');
        DWORD n = GetLongPathNameW(wide.c_str(), out.data(), DWORD(out.size()));
        if (n >= out.size()) {
            out.resize(n);
            n = GetLongPathNameW(wide.c_str(), out.data(), DWORD(out.size()));
        }
        if (n > 0 && n < out.size())
            return QString::fromWCharArray(out.data(), int(n)) + tail;
        const qsizetype slash = existing.lastIndexOf(u'\\');
        // The drive's root has no short name of its own.
        if (slash <= 2)
            return QDir::toNativeSeparators(path);
        tail.prepend(existing.mid(slash));
        existing.truncate(slash);
    }
}

// The game as PLAY finds it: beside the launcher, else in the current folder.
QString GameExecutable()
{
    for (const QString& folder : {QCoreApplication::applicationDirPath(), QDir::currentPath()}) {
        const QFileInfo game(QDir(folder).filePath(QStringLiteral("main.exe")));
        if (game.isFile())
            return game.absoluteFilePath();
    }
    return {};
}

} // namespace

QString CompatibilityLayers(bool allUsers, const QString& program)
{
    const HKEY root = allUsers ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    static const wchar_t* const Layers = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
    // The value is named by the program's full path, as Explorer's
    // Compatibility page writes it.
    const std::wstring name = QDir::toNativeSeparators(LongPath(program)).toStdWString();
    DWORD size = 0;
    if (RegGetValueW(root, Layers, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return {};
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = DWORD(value.size() * sizeof(wchar_t));
    if (RegGetValueW(root, Layers, name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(value.c_str());
}

QByteArray ManifestOf(const QString& program)
{
    // As data and as an image's resources: nothing of the program runs, and
    // a 32-bit game opens so from the 64-bit launcher.
    const HMODULE image = LoadLibraryExW(QDir::toNativeSeparators(program).toStdWString().c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!image)
        return {};
    QByteArray manifest;
    // The manifest Windows reads when it creates the process.
    if (const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const HGLOBAL loaded = LoadResource(image, found);
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        if (bytes)
            manifest = QByteArray(static_cast<const char*>(bytes), qsizetype(SizeofResource(image, found)));
    }
    FreeLibrary(image);
    return manifest;
}

VirtualStore::Game GameFactsOf(const QString& program)
{
    VirtualStore::Game game;
    if (program.isEmpty())
        return game;
    game.manifest = VirtualStore::LevelOfManifest(ManifestOf(program));
    // The player's own setting, then the one for all users; the stronger wins.
    const VirtualStore::Level mine = VirtualStore::LevelOfLayers(CompatibilityLayers(false, program));
    const VirtualStore::Level all = VirtualStore::LevelOfLayers(CompatibilityLayers(true, program));
    game.layer = std::max(mine, all);
    return game;
}

namespace {

// Opening a handle with the access asked for checks the user's rights and
// changes nothing. Only a refusal of access says no: any other failure
// (a file held open, a missing folder) is for the write itself to meet.
bool MayOpen(const fs::path& path, DWORD access, DWORD flags)
{
    const HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_ACCESS_DENIED;
    CloseHandle(h);
    return true;
}

// Windows refuses to write or delete a read-only file whatever the user's
// rights (Wine, run as root, would let the write through).
bool IsReadOnly(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool MayWrite(const fs::path& path)
{
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return !IsReadOnly(path) && MayOpen(path, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL);
    // A new file: the right to add one to the folder.
    std::error_code ec;
    const fs::path folder = fs::absolute(path, ec).parent_path();
    return MayOpen(folder, FILE_ADD_FILE, FILE_FLAG_BACKUP_SEMANTICS);
}

bool MayDelete(const fs::path& path) { return !IsReadOnly(path) && MayOpen(path, DELETE, FILE_FLAG_BACKUP_SEMANTICS); }

bool EndsWithIgnoringCase(NativeName name, const char* suffix)
{
    const size_t n = std::char_traits<char>::length(suffix);
    if (name.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        wchar_t c = name[name.size() - n + i];
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c + 32);
        if (c != wchar_t(static_cast<unsigned char>(suffix[i])))
            return false;
    }
    return true;
}

} // namespace

System ThisSystem()
{
    System system;
    for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_Windows, FOLDERID_ProgramData})
        if (const QString folder = KnownFolder(id); !folder.isEmpty())
            system.folders.protectedFolders << folder;
    system.folders.localAppData = KnownFolder(FOLDERID_LocalAppData);
    system.token = LauncherToken();
    system.mayWrite = MayWrite;
    system.mayDelete = MayDelete;
    // Read once, when first a path below a protected folder asks.
    system.game = [facts = std::make_shared<std::optional<VirtualStore::Game>>()] {
        if (!*facts)
            *facts = GameFactsOf(GameExecutable());
        return **facts;
    };
    system.longPath = LongPath;
    return system;
}

void ListOneFolder(const fs::path& folder, const char* suffix, const std::function<void(NativeName)>& found)
{
    // The pattern is matched as Windows matches it, letter case ignored; a
    // name that matched only through its short 8.3 form is left out.
    std::wstring pattern = (folder / L"*").wstring();
    for (const char* c = suffix; *c; ++c)
        pattern += wchar_t(static_cast<unsigned char>(*c));
    WIN32_FIND_DATAW entry {};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const NativeName name(entry.cFileName);
        if (EndsWithIgnoringCase(name, suffix))
            found(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

} // namespace GameFiles

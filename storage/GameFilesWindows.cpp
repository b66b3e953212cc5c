// The Windows facts behind GameFiles: the known folders that Windows
// virtualizes, the launcher's token, whether the user may write or delete a
// file, and the wide listing of a folder, whose names are the file system's
// own (the ANSI search would give look-alikes of the letters its code page
// lacks, and two files could then share one name).
#include "GameFiles.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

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
    CloseHandle(token);
    return result;
}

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

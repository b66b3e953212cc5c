// Whether the game runs, on Windows (GameLaunch.h): nothing of the
// launcher's lives as long as the game, so the running processes are
// asked. The game is a process whose program is the very file that PLAY
// would start, whoever started it.
#include "GameLaunch.h"

#include <QDir>

#include <optional>
#include <string>
#include <utility>

#include <windows.h>

#include <tlhelp32.h>

namespace GameLaunch {

namespace {

// Windows' own identity of a file, whatever the path that names it: short
// (8.3) names, letter case, links and drive letters of one volume.
std::optional<std::pair<DWORD, quint64>> IdentityOf(const wchar_t* path)
{
    const HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!known)
        return std::nullopt;
    return std::pair(info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

bool SamePath(const wchar_t* a, const wchar_t* b)
{
    // File names are compared as the file system does: ordinal, letter
    // case ignored.
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

} // namespace

bool GameStart::Running(const QString& game)
{
    const std::wstring wanted = QDir::toNativeSeparators(game).toStdWString();
    const std::wstring name = QDir::toNativeSeparators(game).section(u'\\', -1).toStdWString();
    const auto identity = IdentityOf(wanted.c_str());
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    bool running = false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (bool more = Process32FirstW(snapshot, &entry); more && !running; more = Process32NextW(snapshot, &entry)) {
        // Only a program of the game's name can be the game; the others
        // are not opened at all.
        if (!SamePath(entry.szExeFile, name.c_str()))
            continue;
        // Other users' processes, and protected ones, may refuse even
        // this least of rights: they cannot be told, and do not count.
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        std::wstring image(32768, L'\0');
        DWORD size = DWORD(image.size());
        if (QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
            image.resize(size);
            running = SamePath(image.c_str(), wanted.c_str())
                || (identity && IdentityOf(image.c_str()) == identity);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return running;
}

} // namespace GameLaunch

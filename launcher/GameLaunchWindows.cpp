// The Windows side of GameLaunch.h: the game is a program of this system,
// started directly with CreateProcessW and shown as WinExec with SW_SHOW
// would, or through ShellExecuteExW where it must run as administrator; its
// end is seen from the event loop through its process handle.
#include "GameLaunch.h"

#include "LauncherError.h"

#include <QDir>
#include <QWinEventNotifier>

#include <string>

#include <windows.h>

#include <shellapi.h>

namespace GameLaunch {

namespace {

// Codes from 0x80000000 on are the system's status codes (0xC0000135: a
// library is missing), read in hexadecimal.
QString ExitCodeText(DWORD code)
{
    return code >= 0x80000000u ? QStringLiteral("0x") + QString::number(code, 16).toUpper() : QString::number(code);
}

} // namespace

struct GameStart::Process {
    HANDLE handle = nullptr;
    QWinEventNotifier* notifier = nullptr;

    ~Process()
    {
        // The notifier may be the one reporting the end right now.
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        if (handle)
            CloseHandle(handle);
    }
};

void GameStart::ReleaseProcess::operator()(Process* process) const { delete process; }

// Windows keeps a folder that is a process's current folder from being
// removed.
bool GameStart::CurrentFolderExists() { return true; }

Result GameStart::StartFound(const QString& game)
{
    const std::wstring program = QDir::toNativeSeparators(game).toStdWString();
    std::wstring commandLine = L"\"" + program + L"\"";
    const std::wstring folder = QDir::toNativeSeparators(QDir::currentPath()).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    HANDLE handle = nullptr;
    // No handle of the launcher's is inherited, and the game is in no
    // relation to it that would end it with the launcher.
    auto direct = [&]() -> unsigned long {
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                            &startup, &started))
            return GetLastError();
        CloseHandle(started.hThread);
        handle = started.hProcess;
        return 0;
    };
    // The shell asks for the player's consent; its own error boxes are not
    // shown, the launcher says what failed.
    auto elevated = [&]() -> unsigned long {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpFile = program.c_str();
        info.lpDirectory = folder.c_str();
        info.nShow = SW_SHOW;
        if (!ShellExecuteExW(&info))
            return GetLastError();
        handle = info.hProcess;
        return 0;
    };
    if (const unsigned long error = StartAsWindowsAllows(direct, elevated))
        return {Result::Failed, WindowsErrorText(error, QDir::toNativeSeparators(game))};

    std::unique_ptr<Process, ReleaseProcess> process(new Process);
    process->handle = handle;
    // Without a handle (the shell may start a program without giving one)
    // the watch's end is the only news.
    if (!handle) {
        m_process = std::move(process);
        return {};
    }
    process->notifier = new QWinEventNotifier(handle, this);
    connect(process->notifier, &QWinEventNotifier::activated, this, [this] { ProcessEnded(); });
    m_process = std::move(process);
    return {};
}

void GameStart::ProcessEnded()
{
    if (!m_process)
        return;
    DWORD code = 0;
    if (!GetExitCodeProcess(m_process->handle, &code) || code == 0) {
        Finish({});
        return;
    }
    // Status codes from 0xC0000000 on are errors of the system's (a missing
    // library, an access violation): the game did not run. Other codes are
    // the game's own.
    if (code >= 0xC0000000u) {
        Finish({Result::Failed, QStringLiteral("it ended with exit code %1.").arg(ExitCodeText(code))});
        return;
    }
    Finish({Result::Ended, {}, ExitCodeText(code)});
}

} // namespace GameLaunch

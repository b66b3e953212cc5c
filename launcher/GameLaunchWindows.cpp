// The Windows side of GameLaunch.h: the game is a program of this system,
// started directly with CreateProcessW and shown as WinExec with SW_SHOW
// would, or through ShellExecuteExW where it must run as administrator (on
// a thread of its own, see ShellStart); its end is seen from the event loop
// through its process handle.
#include "GameLaunch.h"

#include "LauncherError.h"
#include "ShellStart.h"

#include <QDir>
#include <QWinEventNotifier>

#include <string>

#include <windows.h>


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
    // No handle of the launcher's is inherited, and the game is in no
    // relation to it that would end it with the launcher.
    PROCESS_INFORMATION started{};
    const DWORD error = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                       folder.c_str(), &startup, &started)
                            ? 0
                            : GetLastError();
    switch (WayAfter(error, m_elevationCheck)) {
    case StartWay::Started:
        CloseHandle(started.hThread);
        Watch(started.hProcess);
        return {};
    case StartWay::Failed:
        return {Result::Failed, WindowsErrorText(error, QDir::toNativeSeparators(game))};
    case StartWay::NeedsAdministrator:
        return {Result::NeedsAdministrator};
    case StartWay::ThroughShell:
        break;
    }
    // The shell asks for the player's consent, for as long as the player
    // takes: off the windows' thread, so that they keep answering. Its own
    // error boxes are not shown; the launcher says what failed.
    m_startPending = true;
    ShellStart::Start(program, {}, folder, {}, this, [this, game](const ShellStart::Outcome& outcome) {
        m_startPending = false;
        if (outcome.error) {
            Finish({Result::Failed, WindowsErrorText(outcome.error, QDir::toNativeSeparators(game))});
            return;
        }
        Watch(static_cast<HANDLE>(outcome.process));
        m_watch.start(WatchTime());
    });
    return {};
}

void GameStart::Watch(void* handle)
{
    std::unique_ptr<Process, ReleaseProcess> process(new Process);
    process->handle = static_cast<HANDLE>(handle);
    // Without a handle (the shell may start a program without giving one)
    // the watch's end is the only news.
    if (!process->handle) {
        m_process = std::move(process);
        return;
    }
    process->notifier = new QWinEventNotifier(process->handle, this);
    connect(process->notifier, &QWinEventNotifier::activated, this, [this] { ProcessEnded(); });
    m_process = std::move(process);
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

// The Windows side of GameLaunch.h: the game is a program of this system,
// started directly with CreateProcessW and shown as WinExec with SW_SHOW
// would; its end is seen from the event loop through its process handle.
#include "GameLaunch.h"

#include "LauncherError.h"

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
    PROCESS_INFORMATION started{};
    // No handle of the launcher's is inherited, and the game is in no
    // relation to it that would end it with the launcher.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &started))
        return {Result::Failed, WindowsErrorText(GetLastError())};
    CloseHandle(started.hThread);

    std::unique_ptr<Process, ReleaseProcess> process(new Process);
    process->handle = started.hProcess;
    process->notifier = new QWinEventNotifier(started.hProcess, this);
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
    Finish({Result::Failed, QStringLiteral("it ended with exit code %1.").arg(ExitCodeText(code))});
}

} // namespace GameLaunch

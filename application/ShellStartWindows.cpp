#include "ShellStart.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <thread>

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

namespace ShellStart {

void Start(const std::wstring& program, const std::wstring& parameters, const std::wstring& folder,
           const std::wstring& verb, QObject* context, std::function<void(const Outcome&)> done)
{
    // Checked on context's own thread only, where it can be.
    QPointer<QObject> receiver(context);
    std::thread([=, done = std::move(done)] {
        // Shell extensions may take part in the start: COM as the shell
        // asks for it, a single-threaded apartment without OLE1.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // Without a window of its own, the thread must wait for the whole
        // start; the launcher says what failed, not the shell.
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = verb.empty() ? nullptr : verb.c_str();
        info.lpFile = program.c_str();
        info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
        info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
        info.nShow = SW_SHOW;
        Outcome outcome;
        if (ShellExecuteExW(&info))
            outcome.process = info.hProcess;
        else
            outcome.error = GetLastError();
        if (SUCCEEDED(com))
            CoUninitialize();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [receiver, done, outcome] {
                if (receiver) {
                    done(outcome);
                } else if (outcome.process) {
                    CloseHandle(outcome.process);
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

void Release(void* process)
{
    if (process)
        CloseHandle(process);
}

void AwaitEnd(qint64 processId, unsigned long milliseconds)
{
    if (processId <= 0)
        return;
    if (const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(processId))) {
        WaitForSingleObject(process, milliseconds);
        CloseHandle(process);
    }
}

} // namespace ShellStart

#pragma once

#include <QObject>

#include <functional>
#include <string>

// Starting a program through Windows' shell (ShellExecuteExW), which may
// wait for the player's consent to an elevation. The call runs on a thread
// of its own, so that the windows keep answering meanwhile; its outcome
// comes back on the windows' thread, through its event loop.
namespace ShellStart {

// The process started (nullptr where the shell gave no handle; the caller
// closes it) or the system's error code.
struct Outcome {
    void* process = nullptr;
    unsigned long error = 0;
};

// verb is "runas" to ask for elevation, or empty for the program's own
// needs (its manifest, its compatibility layers). done runs once, on the
// application's thread (context's, a window's); never when context is gone
// first (the process handle is closed then).
void Start(const std::wstring& program, const std::wstring& parameters, const std::wstring& folder,
           const std::wstring& verb, QObject* context, std::function<void(const Outcome&)> done);

// Lets go of a process handle that Start gave.
void Release(void* process);

// Waits up to milliseconds for the process of that id to end; at once when
// there is none, or it may not be waited for.
void AwaitEnd(qint64 processId, unsigned long milliseconds);

} // namespace ShellStart

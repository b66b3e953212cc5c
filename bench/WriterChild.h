#pragma once

// The writer child of a kill benchmark: a forked process that writes on and
// on, reporting each write that returned through a pipe, until it is killed
// with SIGKILL wherever it is; then what it reported before it died is read
// back.

#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Bench {

// Forks a child that runs write with the pipe's write end; write never
// returns. *reports is the pipe's read end.
inline pid_t StartWriter(const std::function<void(int report)>& write, int* reports)
{
    int fds[2];
    if (pipe(fds) != 0)
        std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        write(fds[1]);
        _exit(93);
    }
    close(fds[1]);
    *reports = fds[0];
    return pid;
}

struct KilledWriter {
    bool killedBySignal = false; // false: it ended on its own (or failed)
    std::int64_t lastReported = 0; // the caller's value when none came
    int reports = 0;
};

// Closes `reports`, the read end of the child's pipe.
inline KilledWriter KillWriter(pid_t pid, int reports, std::int64_t lastReported)
{
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    KilledWriter w;
    w.killedBySignal = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    w.lastReported = lastReported;
    for (std::int64_t n = 0; read(reports, &n, sizeof n) == sizeof n;) {
        w.lastReported = n;
        ++w.reports;
    }
    close(reports);
    return w;
}

} // namespace Bench

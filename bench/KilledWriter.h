#pragma once

// The end of one round of a kill benchmark: the writer child is killed with
// SIGKILL wherever it is, and the counters it reported through its pipe
// before it died are read back.

#include <csignal>
#include <cstdint>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Bench {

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

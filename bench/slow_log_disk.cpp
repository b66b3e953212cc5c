// A slow disk under the game's log, for the benchmarks, loaded with
// LD_PRELOAD: every write of the log's keeper (the process named
// torva-game-log) to a file takes SLOW_LOG_MS milliseconds more (500
// unless set), as a stalling USB stick or network share may. Every other
// process, the game among them, writes as always.

#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Asked at the process's first write, and kept: the keeper names itself
// before it writes anything, and the game must not pay a call per write.
bool IsKeeper()
{
    static const bool keeper = [] {
        char name[17] = {};
        (void)prctl(PR_GET_NAME, name);
        return std::strcmp(name, "torva-game-log") == 0;
    }();
    return keeper;
}

long DelayMs()
{
    static const long ms = std::getenv("SLOW_LOG_MS") ? std::atol(std::getenv("SLOW_LOG_MS")) : 500;
    return ms;
}

void Slow(int fd)
{
    struct stat st {};
    if (!IsKeeper() || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const long ms = DelayMs();
    timespec wait{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
}

template <class F> F Next(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

} // namespace

extern "C" {

// The delay, for the benchmark to say which disk it measured on.
long slow_log_disk_ms() { return DelayMs(); }

ssize_t write(int fd, const void* data, size_t size)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    Slow(fd);
    return next(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    Slow(fd);
    return next(fd, data, size, at);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t at)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    Slow(fd);
    return next(fd, data, size, at);
}

} // extern "C"

/*
 * Defines pwrite, ftruncate and fsync ahead of the C library's, each passing its call on unless
 * the armed fault names it. Arm and Disarm switch one fault shared by the whole process, and
 * pwrite also uses up its byte allowance.
 */
#include "FaultShim.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<bool> g_armed{false};
FaultShim::Fault g_fault;
size_t g_left = 0;

template <class F> F Next(const char* name)
{
    // RTLD_NEXT skips the definitions below, which would otherwise call themselves.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool Hits(FaultShim::Call call) { return g_armed && g_fault.call == call; }

// The failure itself: errno set, or the process killed where it stands.
int Fail()
{
    if (g_fault.error == 0)
        raise(SIGKILL);
    errno = g_fault.error;
    return -1;
}

} // namespace

namespace FaultShim {

void Arm(const Fault& fault)
{
    g_fault = fault;
    g_left = fault.firstBytes;
    // Set last, so a thread that sees the flag also finds the fault and byte count in place.
    g_armed = true;
}

void Disarm() { g_armed = false; }

} // namespace FaultShim

extern "C" {

ssize_t pwrite(int fd, const void* data, size_t size, off_t at)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (Hits(FaultShim::Call::Pwrite) && size > 0) {
        // With firstBytes 10, a 16-byte write stores 10 and returns 10; the retry for the other 6
        // fails.
        if (g_left == 0)
            return Fail();
        // As a disk that fills up: part of the bytes, then nothing more.
        size = std::min(size, g_left);
        g_left -= size;
    }
    return next(fd, data, size, at);
}

int ftruncate(int fd, off_t length)
{
    static const auto next = Next<int (*)(int, off_t)>("ftruncate");
    if (Hits(FaultShim::Call::Ftruncate))
        return Fail();
    return next(fd, length);
}

int fsync(int fd)
{
    static const auto next = Next<int (*)(int)>("fsync");
    struct stat info {};
    if (Hits(FaultShim::Call::FsyncFolder) && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
        return Fail();
    return next(fd);
}

} // extern "C"

// A disk that stops answering, for the game log's keeper alone: while the
// file named by TORVA_TEST_STALLED_DISK exists, every pwrite of a process
// named torva-game-log waits for it to go. The keeper is the test program
// itself started again (GameLog.h), so the test program takes over pwrite;
// the test's own process and every other program write as always.
#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t at)
{
    static const auto next = reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(dlsym(RTLD_NEXT, "pwrite"));
    // Read at the process's first write: the keeper is a fresh program
    // with the environment the test gave it.
    static const char* const stalled = std::getenv("TORVA_TEST_STALLED_DISK");
    if (stalled) {
        char name[17] = {};
        (void)prctl(PR_GET_NAME, name);
        if (std::strcmp(name, "torva-game-log") == 0)
            while (access(stalled, F_OK) == 0)
                usleep(10'000);
    }
    return next(fd, data, size, at);
}

// A slow disk for the benchmarks, loaded with LD_PRELOAD: every fsync and
// fdatasync of the program is counted and costs a fixed time instead of the
// disk's own (SLOW_SYNC_MS milliseconds, 20 unless set), as a hard disk, an
// SD card or a USB stick make it cost. The program reads the count through
// slow_sync_count(), found with dlsym. A killed program loses nothing by the
// missing sync: the written pages stay in the system's cache.

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace {

std::atomic<long> g_calls{0};

int StandIn()
{
    static const long ms = std::getenv("SLOW_SYNC_MS") ? std::atol(std::getenv("SLOW_SYNC_MS")) : 20;
    ++g_calls;
    timespec wait{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
    return 0;
}

} // namespace

extern "C" {

long slow_sync_count() { return g_calls; }

int fsync(int) { return StandIn(); }

int fdatasync(int) { return StandIn(); }

} // extern "C"

#pragma once

// Failures that no real condition brings about on demand: a write that stops
// half way and then fails for good, a sync of a folder that fails, a process
// killed at a chosen call. The test program takes over those few calls of
// the C library; unarmed, each goes straight on to the library's own.

#include <cerrno>
#include <cstddef>

namespace FaultShim {

enum class Call { Pwrite, Ftruncate, FsyncFolder };

struct Fault {
    Call call = Call::Pwrite;
    int error = EIO;          // the errno of every failed call; 0: the process is killed there
    size_t firstBytes = 0;    // pwrite: bytes written before the calls start failing
};

// Until Disarm, every such call of this process fails (or kills it).
void Arm(const Fault& fault);
void Disarm();

// Arms a fault for as long as it lives.
class Armed {
public:
    explicit Armed(const Fault& fault) { Arm(fault); }
    ~Armed() { Disarm(); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

} // namespace FaultShim

// Start-up of the launcher against the yardsticks of bench_baseline (an
// empty window, one with a line of text, one with the launcher's kinds of
// controls, the launcher's layouts without logic, alone and with the picture,
// icon and name lists that the windows show): all programs are copied
// into a game folder and started from it in turn, each timed from fork to
// the line it prints after its first paint, which also carries its peak
// memory at that moment. Each round runs every program once, in an order
// that changes every round, and every seventh round starts on fresh copies;
// a figure against a yardstick is the median over the rounds of that
// round's ratio, so that a slow phase of the machine weighs on both sides
// alike. Run it pinned to one CPU (taskset): the
// machine's CPUs may run at different speeds.
//
// Usage: bench_driver --launcher PATH --baseline PATH --dir GAMEFOLDER
//                     [--rounds N] [--label TEXT]
// The platform (QT_QPA_PLATFORM, DISPLAY, ...) is taken from the environment.

#include "BenchData.h"
#include "BenchUtil.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int TimeoutMs = 30000;

struct Run {
    bool ok = false;
    double wallMs = 0;
    double peakMiB = 0;
    double cpuMs = 0;
    std::string problem;
};

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

double MsOf(const timeval& tv) { return double(tv.tv_sec) * 1e3 + double(tv.tv_usec) / 1e3; }

// Every string the child needs is made before the fork: between fork and
// exec only async-signal-safe calls are allowed.
Run RunOnce(const std::string& program, const std::string& argument, const std::string& dir,
            const std::string& errorLog)
{
    Run run;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.problem = std::strerror(errno);
        return run;
    }
    char* const args[] = {const_cast<char*>(program.c_str()),
                          argument.empty() ? nullptr : const_cast<char*>(argument.c_str()), nullptr};

    const double start = Bench::NowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        const int err = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0)
            dup2(err, STDERR_FILENO);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execv(program.c_str(), args);
        _exit(127);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        run.problem = std::strerror(errno);
        return run;
    }

    std::string output;
    bool lineSeen = false;
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        const int remaining = lineSeen ? TimeoutMs : int(start + TimeoutMs - Bench::NowMs());
        if (remaining <= 0 || poll(&p, 1, remaining) == 0) {
            kill(pid, SIGKILL);
            run.problem = "no first paint within 30 s";
            break;
        }
        char buffer[256];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buffer, size_t(n));
        if (!lineSeen && output.find('\n') != std::string::npos) {
            run.wallMs = Bench::NowMs() - start;
            lineSeen = true;
        }
    }
    close(pipeFds[0]);

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.peakMiB = std::atol(output.c_str() + std::min<size_t>(12, output.size())) / 1024.0;
    run.cpuMs = MsOf(usage.ru_utime) + MsOf(usage.ru_stime);
    // A timeout has already said what went wrong.
    if (run.problem.empty()) {
        if (!lineSeen)
            run.problem = "ended without a first paint";
        else if (output.rfind("first-paint ", 0) != 0 || std::atol(output.c_str() + 12) <= 0)
            run.problem = "unexpected output: " + output;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            run.problem = "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                          + (WIFSIGNALED(status) ? ", signal " + std::to_string(WTERMSIG(status)) : "");
    }
    run.ok = run.problem.empty();
    return run;
}

struct Program {
    std::string name;
    std::string path;      // the copy in the game folder
    std::string argument;
    std::string errorLog;
    std::vector<double> wall, peak, cpu;
};

bool Measure(Program& p, const std::string& dir, bool keep)
{
    const Run r = RunOnce(p.path, p.argument, dir, p.errorLog);
    if (!r.ok) {
        std::fprintf(stderr, "%s: %s (messages in %s)\n", p.name.c_str(), r.problem.c_str(),
                     p.errorLog.c_str());
        return false;
    }
    if (keep) {
        p.wall.push_back(r.wallMs);
        p.peak.push_back(r.peakMiB);
        p.cpu.push_back(r.cpuMs);
    }
    return true;
}

// The median over the rounds of the launcher's figure divided by the
// yardstick's figure of the same round.
double MedianRatio(const std::vector<double>& launcher, const std::vector<double>& yardstick)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < launcher.size() && i < yardstick.size(); ++i)
        ratios.push_back(launcher[i] / yardstick[i]);
    return Bench::Summarize(ratios).median;
}

std::string Cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return "unknown";
    std::string list;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            list += (list.empty() ? "" : ",") + std::to_string(c);
    return list;
}

size_t LineCount(const std::string& file)
{
    std::ifstream in(file);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

} // namespace

int Main(int argc, char** argv)
{
    std::string launcher, baseline, dir, label = "platform from the environment";
    int rounds = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--launcher")
            launcher = argv[i + 1];
        else if (opt == "--baseline")
            baseline = argv[i + 1];
        else if (opt == "--dir")
            dir = argv[i + 1];
        else if (opt == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (opt == "--label")
            label = argv[i + 1];
    }
    if (launcher.empty() || baseline.empty() || dir.empty() || rounds < 1) {
        std::fprintf(stderr, "usage: %s --launcher PATH --baseline PATH --dir GAMEFOLDER [--rounds N] [--label TEXT]\n",
                     argv[0]);
        return 2;
    }

    // The game folder: profiles (the default one included, so no run
    // creates it), the programs, and the launcher's configuration file
    // beside it, named after the program.
    const fs::path game = fs::absolute(dir);
    fs::create_directories(game / "data/profiles");
    WriteFile(game / "data/profiles/_Default.st", BenchData::TemplateProfile);
    for (const char* name : BenchData::FewProfiles)
        WriteFile(game / "data/profiles" / (std::string(name) + ".st"), BenchData::TemplateProfile);
    // A copy's pages leave the page cache once on disk: each program is then
    // read as a start reads it, not kept in whatever pieces the copy wrote.
    auto copy = [&](const std::string& from) {
        const fs::path source = fs::absolute(from);
        const fs::path to = game / source.filename();
        fs::copy_file(source, to, fs::copy_options::overwrite_existing);
        const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
        // posix_fadvise returns its error instead of setting errno.
        const int error = fd < 0 || ::fsync(fd) != 0 ? errno : ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        if (fd >= 0)
            ::close(fd);
        if (error != 0)
            throw std::runtime_error("cannot settle the copy " + to.string() + ": " + std::strerror(error));
        return to.string();
    };
    const std::string launcherCopy = copy(launcher);
    const std::string baselineCopy = copy(baseline);
    std::vector<Program> programs = {
        {"launcher", launcherCopy, "", "", {}, {}, {}},
        {"(a) empty window", baselineCopy, "bare", "", {}, {}, {}},
        {"(b) one label", baselineCopy, "label", "", {}, {}, {}},
        {"(d) same kinds of controls", baselineCopy, "widgets", "", {}, {}, {}},
        {"(e) .ui layouts, no logic", baselineCopy, "layouts", "", {}, {}, {}},
        {"(f) (e) with picture, icon, name lists", baselineCopy, "content", "", {}, {}, {}},
    };
    for (Program& p : programs) {
        p.errorLog = (game / ((p.argument.empty() ? "launcher" : p.argument) + ".stderr.log")).string();
        fs::remove(p.errorLog);
    }
    WriteFile(fs::path(launcherCopy).replace_extension(".ini"), BenchData::IniText);

    // How a program's file lies in the page cache changes its start by a
    // percent or two, the same way for every round that uses that copy: the
    // programs are copied afresh every few rounds, so that no one layout
    // decides the medians. After each copy, one unmeasured start each fills
    // the page cache (and, the first time, the font cache).
    constexpr int RoundsPerCopy = 7;
    const size_t n = programs.size();
    for (int round = 0; round < rounds; ++round) {
        if (round % RoundsPerCopy == 0) {
            if (round > 0) {
                copy(launcher);
                copy(baseline);
            }
            for (Program& p : programs)
                if (!Measure(p, game.string(), false))
                    return 1;
        }
        for (size_t k = 0; k < n; ++k)
            if (!Measure(programs[(size_t(round) + k) % n], game.string(), true))
                return 1;
    }

    Bench::Heading("1. Start to first paint [" + label + "], " + std::to_string(rounds)
                   + " rounds, programs taking turns, CPU " + Cpus());
    for (const Program& p : programs)
        Bench::Row(p.name + ": start to first paint", "ms", Bench::Summarize(p.wall));
    for (const Program& p : programs)
        Bench::Row(p.name + ": peak memory at first paint", "MiB", Bench::Summarize(p.peak));
    for (const Program& p : programs)
        Bench::Row(p.name + ": CPU user+sys to exit", "ms", Bench::Summarize(p.cpu));
    Bench::Note("launcher against each yardstick, median of the per-round ratios ((a), (b), (d), (e) for reference):");
    for (size_t i = 1; i < n; ++i) {
        char line[200];
        std::snprintf(line, sizeof line, "  %-40s start %.3fx   peak memory %.3fx", programs[i].name.c_str(),
                      MedianRatio(programs[0].wall, programs[i].wall),
                      MedianRatio(programs[0].peak, programs[i].peak));
        Bench::Note(line);
    }
    Bench::Note("game folder: " + game.string());
    for (const Program& p : programs)
        if (const size_t lines = LineCount(p.errorLog))
            Bench::Note(p.name + " wrote " + std::to_string(lines) + " message line(s) to " + p.errorLog);

    // (d) is a reference, not a goal: it holds fewer controls than the
    // layouts, so its ratios above are printed and judged by nobody. Nor is
    // (e): the .ui files lack the picture, the icon and the name lists that
    // the windows must show, so against (e) their cost would count as the
    // launcher's logic. (f) shows them, made as cheaply as the launcher makes
    // them. A failed start ended the driver above, before any goal: the
    // script then says NOT MEASURED.
    const Program& windows = programs[5];
    Bench::Goal("[" + label + "] launcher start / (f) start (median per-round ratio)",
                MedianRatio(programs[0].wall, windows.wall), 1.02, "x");
    Bench::Goal("[" + label + "] launcher peak memory / (f) peak memory (median per-round ratio)",
                MedianRatio(programs[0].peak, windows.peak), 1.02, "x");
    return 0;
}

int main(int argc, char** argv)
{
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_driver: %s\n", e.what());
        return 1;
    }
}

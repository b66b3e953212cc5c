// Start-up of the launcher against a bare Qt window of the same size: both
// programs are copied into a game folder and started from it in turn, each
// timed from fork to the line it prints after its first paint. Peak memory
// and CPU time come from the child's resource usage when it is reaped. The
// bare window with one line of text runs too, for information: it shows what
// loading the font database alone costs, which the empty window never does.
//
// Usage: bench_driver --launcher PATH --bare PATH --dir GAMEFOLDER
//                     [--runs N] [--label TEXT]
// The platform (QT_QPA_PLATFORM, DISPLAY) is taken from the environment.

#include "BenchData.h"
#include "BenchUtil.h"

#include <fcntl.h>
#include <poll.h>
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
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    run.cpuMs = MsOf(usage.ru_utime) + MsOf(usage.ru_stime);
    // A timeout has already said what went wrong.
    if (run.problem.empty()) {
        if (!lineSeen)
            run.problem = "ended without a first paint";
        else if (output.rfind("first-paint\n", 0) != 0)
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
    std::string launcher, bare, dir, label = "platform from the environment";
    int runs = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--launcher")
            launcher = argv[i + 1];
        else if (opt == "--bare")
            bare = argv[i + 1];
        else if (opt == "--dir")
            dir = argv[i + 1];
        else if (opt == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (opt == "--label")
            label = argv[i + 1];
    }
    if (launcher.empty() || bare.empty() || dir.empty() || runs < 1) {
        std::fprintf(stderr, "usage: %s --launcher PATH --bare PATH --dir GAMEFOLDER [--runs N] [--label TEXT]\n",
                     argv[0]);
        return 2;
    }

    // The game folder: profiles (the default one included, so no run
    // creates it), both programs, and the launcher's configuration file
    // beside it, named after the program.
    const fs::path game = fs::absolute(dir);
    fs::create_directories(game / "data/profiles");
    WriteFile(game / "data/profiles/_Default.st", BenchData::TemplateProfile);
    for (const char* name : BenchData::FewProfiles)
        WriteFile(game / "data/profiles" / (std::string(name) + ".st"), BenchData::TemplateProfile);
    Program programs[3];
    const std::string sources[2] = {launcher, bare};
    for (int i = 0; i < 2; ++i) {
        const fs::path from = fs::absolute(sources[i]);
        const fs::path to = game / from.filename();
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        programs[i].name = from.filename().string();
        programs[i].path = to.string();
    }
    programs[2] = programs[1];
    programs[2].name += "-with-text";
    programs[2].argument = "--with-text";
    for (Program& p : programs) {
        p.errorLog = (game / (p.name + ".stderr.log")).string();
        fs::remove(p.errorLog);
    }
    WriteFile(fs::path(programs[0].path).replace_extension(".ini"), BenchData::IniText);

    // One unmeasured start each fills the page cache and the font cache.
    for (Program& p : programs)
        if (!Measure(p, game.string(), false))
            return 1;
    // Taking turns, and changing which goes first every round, so that a
    // slow phase of the machine weighs on all alike.
    for (int round = 0; round < runs; ++round)
        for (int k = 0; k < 3; ++k)
            if (!Measure(programs[(round + k) % 3], game.string(), true))
                return 1;

    const Bench::Stats startL = Bench::Summarize(programs[0].wall);
    const Bench::Stats startB = Bench::Summarize(programs[1].wall);
    const Bench::Stats peakL = Bench::Summarize(programs[0].peak);
    const Bench::Stats peakB = Bench::Summarize(programs[1].peak);

    Bench::Heading("1. Start to first paint [" + label + "], " + std::to_string(runs)
                   + " runs each, taking turns");
    const char* titles[3] = {"launcher", "bare window", "bare window + text line (info)"};
    for (int i = 0; i < 3; ++i)
        Bench::Row(std::string(titles[i]) + ": start to first paint", "ms", Bench::Summarize(programs[i].wall));
    for (int i = 0; i < 3; ++i)
        Bench::Row(std::string(titles[i]) + ": peak RSS", "MiB", Bench::Summarize(programs[i].peak));
    for (int i = 0; i < 3; ++i)
        Bench::Row(std::string(titles[i]) + ": CPU user+sys", "ms", Bench::Summarize(programs[i].cpu));
    Bench::Note("game folder: " + game.string());
    for (const Program& p : programs)
        if (const size_t n = LineCount(p.errorLog))
            Bench::Note(p.name + " wrote " + std::to_string(n) + " message line(s) to " + p.errorLog);
    char line[200];
    std::snprintf(line, sizeof line, "info: launcher / bare window with text (medians): start %.3fx, peak RSS %.3fx",
                  startL.median / Bench::Summarize(programs[2].wall).median,
                  peakL.median / Bench::Summarize(programs[2].peak).median);
    Bench::Note(line);
    Bench::Goal("[" + label + "] launcher start / bare window start (medians)", startL.median / startB.median,
                1.15, "x");
    Bench::Goal("[" + label + "] launcher peak RSS / bare window peak RSS (medians)",
                peakL.median / peakB.median, 1.15, "x");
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

// A stand-in game that prints ordinary lines as a game or Wine does, one
// write per line, and times each write: what the game pays for its output.
// Run as main.exe by bench_game_output; writes "<writes> <longest ms> <p99
// ms> <all ms>" to writer.result beside itself.
//
// The launcher starts it without arguments: BENCH_WRITER_LINES says how many
// lines (default 38,000 lines of 82 bytes: about 3 MiB).

#include "BenchUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

int main(int, char** argv)
{
    const char* wanted = std::getenv("BENCH_WRITER_LINES");
    const long lines = wanted ? std::atol(wanted) : 38'000;
    std::vector<double> times;
    times.reserve(size_t(lines));
    const double start = Bench::NowMs();
    for (long n = 0; n < lines; ++n) {
        char line[128];
        const int size = std::snprintf(line, sizeof line,
                                       "0024:err:d3d:wined3d_debug_callback line %08ld: a game's ordinary output line\n",
                                       n);
        const double before = Bench::NowMs();
        for (int done = 0; done < size;) {
            const ssize_t written = write(STDOUT_FILENO, line + done, size_t(size - done));
            if (written <= 0)
                return 3;
            done += int(written);
        }
        times.push_back(Bench::NowMs() - before);
    }
    const double all = Bench::NowMs() - start;
    std::sort(times.begin(), times.end());
    const double p99 = times.empty() ? 0 : times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
    std::string path = argv[0];
    path = path.substr(0, path.rfind('/') + 1) + "writer.result";
    if (FILE* result = std::fopen(path.c_str(), "w")) {
        std::fprintf(result, "%zu %.3f %.3f %.3f\n", times.size(), times.empty() ? 0 : times.back(), p99, all);
        std::fclose(result);
    }
    return 0;
}

#pragma once

// Clock, statistics and the result table shared by the benchmark programs.
// No Qt here: the start-up driver includes it and must stay small, because
// a forked child's peak memory starts from the driver's own.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace Bench {

inline double NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Stats {
    size_t runs = 0;
    double median = 0;
    double min = 0;
    double p90 = 0;
    double max = 0;
};

inline Stats Summarize(std::vector<double> values)
{
    Stats s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.runs = n;
    s.min = values.front();
    s.max = values.back();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    // Nearest rank: the smallest value that at least 90% of the runs reach.
    const size_t rank = size_t(std::ceil(0.9 * double(n)));
    s.p90 = values[std::max<size_t>(rank, 1) - 1];
    return s;
}

inline void Heading(const std::string& title)
{
    std::printf("\n== %s\n", title.c_str());
    std::printf("%-56s %-4s %5s %10s %10s %10s %10s\n", "measure", "unit", "runs", "median", "min",
                "p90", "max");
}

inline void Row(const std::string& name, const char* unit, const Stats& s)
{
    std::printf("%-56s %-4s %5zu %10.3f %10.3f %10.3f %10.3f\n", name.c_str(), unit, s.runs,
                s.median, s.min, s.p90, s.max);
}

inline void Note(const std::string& text) { std::printf("   %s\n", text.c_str()); }

// A goal whose run did not do the work it names: no figure, the reason.
inline void NotMeasured(const std::string& what, const std::string& reason)
{
    std::printf("GOAL %s: NOT MEASURED (%s)\n", what.c_str(), reason.c_str());
}

// One goal line; the script gathers these into its summary. A non-empty
// reason says why the run measured nothing: a figure of a run that did not
// do its work must not pass.
inline bool Goal(const std::string& what, double measured, double limit, const char* unit,
                 const std::string& notMeasured = {})
{
    if (!notMeasured.empty()) {
        NotMeasured(what, notMeasured);
        return false;
    }
    const bool met = measured <= limit;
    std::printf("GOAL %s = %.3f%s (goal <= %.2f%s): %s\n", what.c_str(), measured, unit, limit, unit,
                met ? "MET" : "NOT MET");
    return met;
}

// "PROGRAM FOLDER [RUNS]": the folder to work in and the number of runs,
// or false after printing the usage.
inline bool ParseFolderAndRuns(int argc, char** argv, int defaultRuns, const char** folder, int* runs)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [RUNS]\n", argv[0]);
        return false;
    }
    *folder = argv[1];
    *runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : defaultRuns;
    return true;
}

} // namespace Bench

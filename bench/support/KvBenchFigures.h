#pragma once
// How a benchmark reports a figure: the median of its runs with the lowest
// and highest beside it, and the quartiles, on one machine-readable line for
// scripts/bench.sh:
//
//   FIGURE key median min max runs-counted/runs-made q1 q3
//   FAILED key runs-made why
//
// A run that failed is counted as made, never as a value: a figure whose
// every run failed is reported as failed.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

struct KvBenchSpread {
    double median = 0;
    double min = 0;
    double max = 0;
    double q1 = 0;
    double q3 = 0;
};

// The value below which a share p of sorted values lies, interpolated
// between the two nearest (so the median of an even count is their mean).
inline double kvBenchQuantile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const double at = p * static_cast<double>(sorted.size() - 1);
    const size_t below = static_cast<size_t>(at);
    const size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
}

inline KvBenchSpread kvBenchSpread(std::vector<double> values)
{
    KvBenchSpread spread;
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    spread.median = kvBenchQuantile(values, 0.5);
    spread.q1 = kvBenchQuantile(values, 0.25);
    spread.q3 = kvBenchQuantile(values, 0.75);
    spread.min = values.front();
    spread.max = values.back();
    return spread;
}

// Values of the runs that succeeded; runsMade counts the failed ones too.
inline void kvBenchFigure(const std::string& key, const std::vector<double>& values, size_t runsMade,
                          const char* whyFailed = "every run failed")
{
    if (values.empty()) {
        std::printf("FAILED %s %zu %s\n", key.c_str(), runsMade, whyFailed);
        return;
    }
    const KvBenchSpread s = kvBenchSpread(values);
    std::printf("FIGURE %s %.6g %.6g %.6g %zu/%zu %.6g %.6g\n", key.c_str(), s.median, s.min, s.max, values.size(),
                runsMade, s.q1, s.q3);
}

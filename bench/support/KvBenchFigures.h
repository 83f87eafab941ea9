#pragma once
// How a benchmark reports a figure: the median of its runs with the lowest
// and highest beside it, on one machine-readable line for scripts/bench.sh:
//
//   FIGURE key median min max runs-counted/runs-made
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
};

inline KvBenchSpread kvBenchSpread(std::vector<double> values)
{
    KvBenchSpread spread;
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    spread.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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
    std::printf("FIGURE %s %.6g %.6g %.6g %zu/%zu\n", key.c_str(), s.median, s.min, s.max, values.size(), runsMade);
}

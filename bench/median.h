#pragma once
// Medians for the benchmarks: every peer runs as often as ours and the median is printed.
#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace qav::bench {

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The median of rounds runs of f, in milliseconds.
template <class F>
double median(F f, int rounds = 5)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(ms);
}

} // namespace qav::bench

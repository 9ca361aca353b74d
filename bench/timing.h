// Timing helpers shared by the benchmarks that pair peers per iteration.
#ifndef KOV_BENCH_TIMING_H
#define KOV_BENCH_TIMING_H

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

namespace kov_bench {

// Runs WORK and answers how long it took, in seconds.
template <class Work>
double
Timed (Work &&work)
{
  auto start = std::chrono::steady_clock::now ();
  work ();
  benchmark::ClobberMemory ();
  return std::chrono::duration<double> (std::chrono::steady_clock::now () -
                                        start)
      .count ();
}

inline double
Median (std::vector<double> v)
{
  std::sort (v.begin (), v.end ());
  size_t n = v.size ();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace kov_bench

#endif

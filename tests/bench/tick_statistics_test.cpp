// Tick statistics over long runs: a million durations hold the memory a thousand did, and the
// median and 99th percentile of known distributions come out within one bin.
//
// This program replaces the global operator new/delete to count the heap bytes alive, so it is
// a program of its own.
#include "bench/tick_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>

namespace {
std::size_t live_bytes = 0;
std::size_t allocations = 0;
constexpr std::size_t header = alignof(std::max_align_t);
} // namespace

void *operator new(std::size_t n)
{
    auto *p = static_cast<unsigned char *>(std::malloc(n + header));
    if (!p)
        throw std::bad_alloc();
    *reinterpret_cast<std::size_t *>(p) = n;
    live_bytes += n;
    ++allocations;
    return p + header;
}

void operator delete(void *q) noexcept
{
    if (!q)
        return;
    auto *p = static_cast<unsigned char *>(q) - header;
    live_bytes -= *reinterpret_cast<std::size_t *>(p);
    std::free(p);
}

void operator delete(void *q, std::size_t) noexcept { operator delete(q); }

namespace {
// One bin's width at value v: a bin is 1/128 of its octave [2^k, 2^(k+1)), so at most v/128.
double bin_width(double v) { return v / TickStatistics::bins_per_octave; }

// The exact nearest-rank percentile of the stratified sample x_i = Q((i + 0.5) / n), i = 0..n-1,
// for a quantile function Q: the rank r = ceil(p n) is x_(r-1).
double sample_percentile(const std::function<double(double)> &quantile, double p, int n)
{
    const double rank = std::ceil(p / 100.0 * n);
    return quantile((rank - 1 + 0.5) / n);
}
} // namespace

TEST(TickStatisticsMemory, AMillionDurationsHoldWhatAThousandDid)
{
    struct Distribution {
        const char *name;
        std::function<double(double)> quantile; // u in (0, 1) -> duration in ms
    };
    const Distribution distributions[] = {
        {"uniform 0.2-1.2 ms", [](double u) { return 0.2 + u; }},
        {"exponential, mean 2 ms", [](double u) { return -2.0 * std::log(1 - u); }},
        // Mostly fast ticks with one slow one in twenty.
        {"0.5 ms, 5 % at 40 ms", [](double u) { return u < 0.95 ? 0.5 : 40.0; }},
        {"log-uniform 1 us-10 s", [](double u) { return 1e-3 * std::pow(10.0, 7 * u); }},
    };
    constexpr int n = 1'000'000;
    constexpr int stride = 7919; // a prime: i * stride mod n visits every stratum once, out of order
    for (const Distribution &d : distributions) {
        SCOPED_TRACE(d.name);
        TickStatistics stats;
        std::size_t bytes_after_thousand = 0;
        std::size_t allocations_after_thousand = 0;
        for (int i = 0; i < n; ++i) {
            const long long k = static_cast<long long>(i) * stride % n;
            stats.add(d.quantile((static_cast<double>(k) + 0.5) / n));
            if (i + 1 == 1000) {
                bytes_after_thousand = live_bytes;
                allocations_after_thousand = allocations;
            }
        }
        EXPECT_EQ(live_bytes, bytes_after_thousand);
        EXPECT_EQ(allocations, allocations_after_thousand);
        EXPECT_EQ(stats.count(), static_cast<std::uint64_t>(n));

        for (double p : {50.0, 99.0}) {
            const double expected = sample_percentile(d.quantile, p, n);
            EXPECT_NEAR(stats.percentile(p), expected, bin_width(expected)) << "p" << p;
        }
    }
}

TEST(TickStatisticsMemory, SingleValuedBinsAreExactAndOddInputIsHandled)
{
    // Hand-checked: the durations 40, 0.5 x 95 and 40 x 4 again; the median is 0.5, the 99th
    // (rank 99 of 100) is 40, and the mean is (95 x 0.5 + 5 x 40) / 100 = 2.475.
    TickStatistics stats;
    stats.add(40);
    for (int i = 0; i < 95; ++i)
        stats.add(0.5);
    for (int i = 0; i < 4; ++i)
        stats.add(40);
    EXPECT_EQ(stats.median(), 0.5);
    EXPECT_EQ(stats.percentile(99), 40);
    EXPECT_DOUBLE_EQ(stats.mean(), 2.475);

    // Not-a-number is not counted; a negative duration counts as 0; durations beyond the bins'
    // range are still counted and come back as they were.
    TickStatistics odd;
    odd.add(std::numeric_limits<double>::quiet_NaN());
    odd.add(std::numeric_limits<double>::infinity());
    EXPECT_EQ(odd.count(), 0u);
    odd.add(-3);
    odd.add(1e-9);
    odd.add(5e7);
    EXPECT_EQ(odd.count(), 3u);
    EXPECT_EQ(odd.percentile(0), 0);
    EXPECT_EQ(odd.median(), 1e-9);
    EXPECT_EQ(odd.percentile(100), 5e7);
}

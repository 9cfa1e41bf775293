#include "measure/measure_detail.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace calicenter::measure::detail {

// Why a selection of its own: the medians taken (a pooled profile's columns
// of hundreds of rays, a fit's residuals every iteration) and a scan's upper
// quartile of its rays' answers are of noisy values in no order, where
// std::nth_element's partition mispredicts every other comparison. The
// partition below moves each element without a branch on it. An order
// statistic is the same value however it is found, so answers do not
// change; NaN, which has no place in an order, goes the standard way.

namespace {

// At most this many elements are selected by counting (rankByCounting),
// whose comparisons grow as the square of their count: past a dozen, one
// more partition costs less. Measured with the copy, on a clipped outline's
// plateau reads of 30 levels 150 ns where counting from 32 took 360, on 520
// residuals 1.3 us where 1.4.
constexpr std::ptrdiff_t kSmallRange = 12;
// Rounds of partition after which pivots this poor are no accident: the
// standard selection, whose worst case is bounded, finishes.
constexpr int kMaxRounds = 64;

// Moves the elements of [first, last) for which goesFirst holds to its
// front, in one pass without a branch on the elements, and returns their end.
template <typename Predicate>
double* partitionBranchless(double* first, double* last, Predicate goesFirst) {
    double* store = first;
    for (double* at = first; at != last; ++at) {
        const double v = *at;
        *at = *store;
        *store = v;
        store += goesFirst(v);
    }
    return store;
}

// The element of [first, last) of the given rank, by counting for each how
// many are below it and how many not above: on the few left, every
// comparison without a branch, where the standard selection's partitions
// mispredict. Measured on 21 levels of a plateau's read, 135 ns where the
// standard selection took 250 (the copy of the values in both).
double rankByCounting(const double* first, const double* last, std::ptrdiff_t rank) {
    for (const double* at = first; at != last; ++at) {
        const double v = *at;
        std::ptrdiff_t below = 0, notAbove = 0;
        for (const double* other = first; other != last; ++other) {
            below += *other < v;
            notAbove += *other <= v;
        }
        if (below <= rank && rank < notAbove) {
            return v;
        }
    }
    return *first;  // not reached: some element has the rank
}

double middleOfThree(double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

double orderStatistic(std::vector<double> values, size_t rank) { return orderStatisticInPlace(values, rank); }

double orderStatisticInPlace(std::vector<double>& values, size_t rank) {
    double* first = values.data();
    double* last = first + values.size();
    double* target = first + rank;
    if (std::any_of(first, last, [](double v) { return std::isnan(v); })) {
        std::nth_element(first, target, last);
        return *target;
    }
    for (int round = 0; last - first > kSmallRange && round < kMaxRounds; ++round) {
        const double pivot = middleOfThree(*first, first[(last - first) / 2], last[-1]);
        double* less = partitionBranchless(first, last, [pivot](double v) { return v < pivot; });
        if (target < less) {
            last = less;
            continue;
        }
        // The pivot is one of the elements: the range shrinks by its equals
        // at least, however many of them there are.
        double* equal = partitionBranchless(less, last, [pivot](double v) { return v == pivot; });
        if (target < equal) {
            return pivot;
        }
        first = equal;
    }
    if (last - first <= kSmallRange) {
        return rankByCounting(first, last, target - first);
    }
    std::nth_element(first, target, last);
    return *target;
}

}  // namespace calicenter::measure::detail

#pragma once

#include "lab_cases.h"

// The accuracy the refinement promises, as the lab and its test check it.
namespace goals {

// Median centre error within this factor of the bound's median error.
inline constexpr double kMedianToBound = 1.5;
// Pooled over every image, the best stock baseline's median error at least
// this many times the refinement's.
inline constexpr double kBaselineFactor = 10.0;
// Largest centre error in a condition, px; the noisy condition has its own.
inline constexpr double kMaxError = 0.05;
inline constexpr double kMaxErrorNoisy = 0.1;
// No failure where at least this much of the edge is visible and unoccluded.
inline constexpr double kVisibleForNoFailure = 0.5;
// Share of images whose truth lies inside the reported 95 % region.
inline constexpr double kCoverageLow = 0.90;
inline constexpr double kCoverageHigh = 0.98;
// Proposals without a mark within this distance of the truth, and how often.
inline constexpr double kFindDistance = 0.5;
inline constexpr double kFindRateWithoutClutter = 0.95;
inline constexpr double kFindRateWithClutter = 0.85;

// Where the lab (RESULTS.md) finds the refinement short of the median goal,
// the figure it reaches there, rounded up: the test of the lab's subset
// holds the refinement to it, so that it gets no worse unnoticed, while the
// README lists the goal as not met.
struct Shortfall {
    LabCondition condition;
    double medianToBound;
};
inline constexpr Shortfall kMedianShortfalls[] = {
    {LabCondition::Blurred, 1.8},
    {LabCondition::Occluded, 2.2},
    {LabCondition::Clutter, 1.7},
};

// The median goal, or the documented shortfall where there is one.
inline double medianToBoundHeld(LabCondition condition)
{
    for (const Shortfall& s : kMedianShortfalls)
        if (s.condition == condition)
            return s.medianToBound;
    return kMedianToBound;
}

}  // namespace goals

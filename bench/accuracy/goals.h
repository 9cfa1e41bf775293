#pragma once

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
// Confidently wrong answers (lab.h says which) at most one in this many per
// condition and situation: a refusal with a reason is acceptable, a
// confident wrong answer is not.
inline constexpr double kWrongCentre = 0.05;        // px
inline constexpr double kWrongRadius = 0.1;         // px
inline constexpr double kWrongRadiusSigmas = 3.7;   // p = 0.0002 for a Gaussian error
inline constexpr int kAnswersPerConfidentlyWrong = 40;
// The median reported sigma of a situation at most this many times the
// bound's, or where there is no bound the observed RMS error (per coordinate).
inline constexpr double kSigmaToBound = 2.0;
// Share of images whose truth lies inside the reported 95 % region.
inline constexpr double kCoverageLow = 0.90;
inline constexpr double kCoverageHigh = 0.98;
// Proposals without a mark within this distance of the truth, and how often.
inline constexpr double kFindDistance = 0.5;
inline constexpr double kFindRateWithoutClutter = 0.95;
inline constexpr double kFindRateWithClutter = 0.85;
// Through a lens given to the measurement, distortion of 3-5 px at the
// frame's corners: the median centre error, px.
inline constexpr double kLensMedian = 0.01;
// Dots of radius 2-5 px marked by hand: the median centre error (px) and the
// share of them refused (a 2 px dot may be, when its pixels do not carry it).
inline constexpr double kDotsMedian = 0.1;
inline constexpr double kDotsFailures = 0.05;
// Lateral colour: the largest centre error and radius error, px.
inline constexpr double kLateralMaxError = 0.02;
inline constexpr double kLateralRadius = 0.05;

// The situations beyond the circle-and-step model (kSituations).
// Ramps, clipped or not: the median within this factor of the bound.
inline constexpr double kRampMedianToBound = 1.5;
// Refused at most this share of frames under ramps and clipping, and elsewhere.
inline constexpr double kRampRefusals = 0.01;
inline constexpr double kOtherRefusals = 0.05;
inline constexpr double kLowContrastRefusals = 0.10;
// A clipped disk's or a rim's radius, and a rim's centre, px (medians).
inline constexpr double kRadiusError = 0.05;
inline constexpr double kConcentricCentre = 0.02;
// Tilted circles (axis ratio >= 0.7, 70 % of the outline seen) and whole
// ellipses: the median centre error, px. Refused at most kRampRefusals.
inline constexpr double kTiltedMedian = 0.02;
inline constexpr double kEllipseMedian = 0.01;

}  // namespace goals

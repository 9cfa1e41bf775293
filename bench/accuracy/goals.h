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
// Confidently wrong: the truth outside the 99.9 % region and the centre more
// than kConfidentCentre px off, or the radius more than kConfidentRadius px
// off at more than kConfidentSigmas of its sigma; at most this share of a
// rim's frames.
inline constexpr double kConfidentCentre = 0.05;
inline constexpr double kConfidentRadius = 0.1;
inline constexpr double kConfidentSigmas = 3.7;
inline constexpr double kConfidentlyWrongShare = 1.0 / 40.0;
// Tilted circles (axis ratio >= 0.7, 70 % of the outline seen) and whole
// ellipses: the median centre error, px. Refused at most kRampRefusals.
inline constexpr double kTiltedMedian = 0.02;
inline constexpr double kEllipseMedian = 0.01;

}  // namespace goals

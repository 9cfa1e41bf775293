#pragma once

// Circles and ellipses proposed by the frame's edge chains, before any
// refinement: each chain is cut into pieces that follow one circle (or, as
// a whole, one ellipse), and pieces that lie on one circle are grouped.

#include "measure/edge_chains.h"
#include "measure/measure_detail.h"

#include <opencv2/core.hpp>

#include <vector>

namespace calicenter::measure::detail {

struct ArcCandidate {
    cv::Point2d centre;
    double radius = 0.0;       // a circle's; an ellipse's sqrt(a b)
    bool elliptic = false;
    cv::RotatedRect ellipse;   // elliptic: the fitted ellipse (full axes)
    double coverage = 0.0;     // share of the outline (where it lies in the frame) its edge pixels cover, 0..1
    double rms = 0.0;          // of the edge pixels about the outline, px
    double inFrame = 1.0;      // share of the outline inside the frame
    // The edge pixels behind it, discounted as edgeSupportScore discounts
    // coverage: its length covered (coverage * inFrame times the outline's
    // length) / (1 + rms^2). As a vote counts, the circles most edge
    // pixels show come first, whole or not; a sliver at the frame's border
    // comes after them.
    double support = 0.0;
};

struct ArcSearch {
    double minRadius = 5.0;
    double maxRadius = 100.0;
    // Less of the outline than this covered by edge pixels proposes nothing.
    double minCoverage = 0.25;
    bool valid() const { return minRadius > 0.0 && maxRadius >= minRadius && minCoverage > 0.0 && minCoverage <= 1.0; }
};

// Candidates of the chains in a frame of the given size, most support
// first (ties by position, then size), each outline once.
void arcCandidates(const EdgeChains& chains, cv::Size frame, const ArcSearch& search,
                   std::vector<ArcCandidate>& candidates);

// findCircles' proposal stage: the frame (grey made of it) as 8-bit grey,
// smoothed where it is noisy, its edge chains and their candidates.
void proposeCircles(const cv::Mat& frame, const GreyFrame& grey, const ArcSearch& search,
                    std::vector<ArcCandidate>& candidates);

}  // namespace calicenter::measure::detail

#pragma once

#include "common/input/region_record.h"
#include "common/report/json_text.h"
#include "measure/circle_measure.h"

#include <QString>

#include <opencv2/core.hpp>

#include <cstddef>
#include <optional>
#include <vector>

namespace calicenter {

// What --refine and --find measure on one frame, for its report, its
// refined overlay and a batch's figures.
struct Measured {
    bool requested = false;
    measure::CircleMark mark;               // where the refinement started
    measure::RefineOptions options;         // --shape
    measure::CircleMeasurement refined;
    std::optional<measure::Lens> lens;     // the refinement's, when it had one
    bool found = false;            // --find was asked for
    std::vector<measure::CircleProposal> proposals;
};

// What --find is asked for: --max-circles, --radius MIN:MAX, --min-score.
struct FindSettings {
    measure::FindOptions options;
    double minScore = 0.0;  // proposals scoring less are left out
};

// --find: the proposals in the frame that score at least the settings' least,
// best first; set as `measured`'s found list.
void proposeCircles(const cv::Mat& frame, const FindSettings& settings, Measured& measured);

// Takes `measured`'s proposal `chosen`: its refined circle becomes `roi`, the
// module's mark.
void takeProposal(std::size_t chosen, RoiInput& roi, Measured& measured);

// --find: proposes circles in the frame; the best proposal's refined circle
// becomes `roi`, the module's mark. False when none was found.
bool proposeMark(const cv::Mat& frame, RoiInput& roi, Measured& measured, const FindSettings& settings = {});

// How far a frame's circle may lie from the previous frame's and still
// continue it: its centre within one previous radius, its radius within
// 20 % of the previous one. Neighbouring coins of a photo lie further apart
// than that, a circle shaken by a hand or carried along a line does not.
constexpr double kFollowCentre = 1.0;  // of the previous radius
constexpr double kFollowRadius = 0.2;  // of the previous radius

// The proposal whose refined circle continues `previous` (nearest centre and
// radius, within the tolerance above), or nothing.
std::optional<std::size_t> followingProposal(const std::vector<measure::CircleProposal>& proposals,
                                             const measure::CircleMark& previous);

// The proposal whose refined circle lies nearest `mark`, however far.
std::size_t nearestProposal(const std::vector<measure::CircleProposal>& proposals, const measure::CircleMark& mark);

// --refine: the circle the module took, measured from the frame's edges.
void refineMark(const cv::Mat& frame, const RoiInput& roi, Measured& measured,
                const measure::RefineOptions& options = {});

// "refined" (or null with "refineError") and, for --find, "found".
JsonMembers measuredJson(const Measured& measured);

// Draws the mark, the refined circle and its samples over the frame into
// `path`; answers the reason it was not written, or nothing.
QString writeRefinedOverlay(const cv::Mat& frame, const Measured& measured, const QString& path);

}  // namespace calicenter

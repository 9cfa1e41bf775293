#pragma once

#include "common/input/region_record.h"
#include "common/report/json_text.h"
#include "measure/circle_measure.h"

#include <QString>

#include <opencv2/core.hpp>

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

// --find: proposes circles in the frame; the best proposal's refined circle
// becomes `roi`, the module's mark. False when none was found.
bool proposeMark(const cv::Mat& frame, RoiInput& roi, Measured& measured);

// --refine: the circle the module took, measured from the frame's edges.
void refineMark(const cv::Mat& frame, const RoiInput& roi, Measured& measured,
                const measure::RefineOptions& options = {});

// "refined" (or null with "refineError") and, for --find, "found".
JsonMembers measuredJson(const Measured& measured);

// Draws the mark, the refined circle and its samples over the frame into
// `path`; answers the reason it was not written, or nothing.
QString writeRefinedOverlay(const cv::Mat& frame, const Measured& measured, const QString& path);

}  // namespace calicenter

#pragma once

#include "measure/circle_measure.h"
#include "scene.h"

#include <string>
#include <vector>

namespace measure = calicenter::measure;

// The lab's conditions and the images drawn for each: a rendered frame whose
// circle is known, and the mark a hand would have made on it.

enum class LabCondition {
    Clean,     // no noise; 8-bit rounding only
    Noisy,     // noise sigma 4-8 grey levels
    Blurred,   // optical blur sigma 1.2-1.5 px
    Gradient,  // illumination gradient across the frame
    Occluded,  // bars across the edge
    Clutter,   // other disks and lines, some touching the edge
    Small,     // radius 5-12 px
    Large,     // radius 200-400 px
    Partial,   // 5-30 % of the arc outside the frame
    Lens,      // barrel distortion moving the frame's corners by 3-5 px, the lens given
    Dots,      // radius 2-5 px
    Lateral,   // colour frames whose red and blue images are magnified apart (lateral colour)
    // Beyond the circle-and-step model: the situations the edges must be
    // located in without being moved by them.
    Ramp,           // light changing by +-30 % across a radius (multiplying)
    AdditiveRamp,   // a gradient of +-30 % of the contrast across a radius (added)
    Saturated,      // a disk brighter than the frame holds, clipped, even light
    SaturatedRamp,  // the same under a +-30 % ramp of light
    Concentric,     // a second edge of the same polarity 3 px inside
    LowContrast,    // a step of 5 grey levels under noise sigma 2
    Tilted,         // an ellipse of axis ratio 0.7-0.99 with 10-30 % of its outline beyond the frame
    Ellipse,        // a whole ellipse of axis ratio 0.7-0.99
    DotRamp,        // dots of radius 2.5-5 px under light changing by +-2-5 % across a radius
    DotSaturated,   // bright dots of radius 2.5-5 px clipped, under +-0-5 % across a radius
};

// The concentric situation's second edge lies this far inside, px.
inline constexpr double kRimWidth = 3.0;

inline constexpr LabCondition kAllConditions[] = {
    LabCondition::Clean,   LabCondition::Noisy, LabCondition::Blurred, LabCondition::Gradient, LabCondition::Occluded,
    LabCondition::Clutter, LabCondition::Small, LabCondition::Large,   LabCondition::Partial,
    LabCondition::Lens,    LabCondition::Dots,  LabCondition::Lateral,
};

// Run after today's conditions, in a table of their own.
inline constexpr LabCondition kSituations[] = {
    LabCondition::Ramp,          LabCondition::AdditiveRamp, LabCondition::Saturated,
    LabCondition::SaturatedRamp, LabCondition::Concentric,   LabCondition::LowContrast,
    LabCondition::Tilted,        LabCondition::Ellipse,      LabCondition::DotRamp,
    LabCondition::DotSaturated,
};

const char* conditionName(LabCondition condition);

struct LabCase {
    LabCondition condition = LabCondition::Clean;
    int index = 0;  // within the condition
    SceneRecipe scene;
    measure::CircleMark mark;           // the hand's mark: centre up to 0.2 r off, radius +-15 %
    measure::RefineOptions options;     // what the user knows: the lens, where there is one
    double visibleEdge = 1.0;  // fraction of the edge inside the frame and not covered
};

// count images of the condition, the same for the same seed on every
// machine: the parameters are drawn from cv::RNG.
std::vector<LabCase> makeLabCases(LabCondition condition, int count, std::uint64_t seed = 2024);

// The fraction of the circle's circumference (its outer edge for a ring)
// that is inside the frame and not covered by clutter or lines.
double visibleEdgeFraction(const SceneRecipe& scene);

#include "lab_cases.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Occluders and clutter stay below the level at which the colour frames'
// red channel (the tint's 1.08) would clip.
constexpr double kBrightest = 230.0;
// Sub-pixels a side where the blur must be a lens's (scene.h says why).
constexpr int kLensLikeSupersample = 4;

struct Range {
    double lo, hi;
};

double draw(cv::RNG& rng, Range r) { return rng.uniform(r.lo, r.hi); }

bool inLineBand(const SceneLine& line, cv::Point2d p, double margin) {
    const cv::Point2d d = line.b - line.a;
    const double length = std::hypot(d.x, d.y);
    if (length <= 0.0) {
        return false;
    }
    const cv::Point2d u = d / length;
    const double along = (p - line.a).dot(u);
    const double across = (p.y - line.a.y) * u.x - (p.x - line.a.x) * u.y;
    return along >= -margin && along <= length + margin && std::abs(across) <= 0.5 * line.width + margin;
}

// A bar centred on the edge at angle theta, at an angle to the radius, long
// enough to cross the edge whatever the angle.
SceneLine barAcrossEdge(cv::RNG& rng, const SceneCircle& c, double theta) {
    const cv::Point2d on(c.x + c.radius * std::cos(theta), c.y + c.radius * std::sin(theta));
    const double tilt = theta + rng.uniform(-1.0, 1.0);  // within about 60 degrees of the radius
    const double half = 0.5 * std::max(12.0, rng.uniform(0.4, 0.8) * c.radius);
    const cv::Point2d u(std::cos(tilt), std::sin(tilt));
    SceneLine bar;
    bar.a = on - half * u;
    bar.b = on + half * u;
    bar.width = rng.uniform(3.0, 8.0);
    bar.level = rng.uniform(0.0, kBrightest);
    return bar;
}

// A disk of its own somewhere in the frame, or one that touches or overlaps
// the circle's edge.
SceneCircle clutterDisk(cv::RNG& rng, const SceneRecipe& s, bool touching) {
    const SceneCircle& c = s.circle;
    SceneCircle other;
    other.radius = std::max(4.0, rng.uniform(0.15, 0.5) * c.radius);
    other.level = rng.uniform(0.0, kBrightest);
    if (touching) {
        const double theta = rng.uniform(0.0, 2 * kPi);
        const double reach = c.radius + 0.5 * c.ringWidth + other.radius * rng.uniform(-0.2, 1.0);
        other.x = c.x + reach * std::cos(theta);
        other.y = c.y + reach * std::sin(theta);
    } else {
        other.x = rng.uniform(0.0, s.size.width - 1.0);
        other.y = rng.uniform(0.0, s.size.height - 1.0);
    }
    return other;
}

}  // namespace

const char* conditionName(LabCondition condition) {
    switch (condition) {
        case LabCondition::Clean:
            return "clean";
        case LabCondition::Noisy:
            return "noisy";
        case LabCondition::Blurred:
            return "blurred";
        case LabCondition::Gradient:
            return "gradient";
        case LabCondition::Occluded:
            return "occluded";
        case LabCondition::Clutter:
            return "clutter";
        case LabCondition::Small:
            return "small";
        case LabCondition::Large:
            return "large";
        case LabCondition::Partial:
            return "partial";
        case LabCondition::Lens:
            return "lens";
        case LabCondition::Dots:
            return "dots";
        case LabCondition::Lateral:
            return "lateral";
        case LabCondition::Ramp:
            return "ramp";
        case LabCondition::AdditiveRamp:
            return "additive-ramp";
        case LabCondition::Saturated:
            return "saturated";
        case LabCondition::SaturatedRamp:
            return "saturated-ramp";
        case LabCondition::Concentric:
            return "concentric";
        case LabCondition::LowContrast:
            return "low-contrast";
        case LabCondition::Tilted:
            return "tilted";
        case LabCondition::Ellipse:
            return "ellipse";
        case LabCondition::DotRamp:
            return "dot-ramp";
        case LabCondition::DotSaturated:
            return "dot-saturated";
    }
    return "?";
}

double visibleEdgeFraction(const SceneRecipe& s) {
    const SceneCircle& c = s.circle;
    std::vector<double> radii;
    if (c.ringWidth > 0.0) {
        radii = {c.radius - 0.5 * c.ringWidth, c.radius + 0.5 * c.ringWidth};
    } else {
        radii = {c.radius};
    }
    constexpr int kSteps = 3600;
    int visible = 0, total = 0;
    for (double r : radii) {
        for (int k = 0; k < kSteps; ++k) {
            const double t = 2 * kPi * k / kSteps;
            const cv::Point2d p(c.x + r * std::cos(t), c.y + r * std::sin(t));
            ++total;
            if (p.x < -0.5 || p.y < -0.5 || p.x > s.size.width - 0.5 || p.y > s.size.height - 0.5) {
                continue;
            }
            const bool covered =
                std::any_of(s.clutter.begin(), s.clutter.end(),
                            [&](const SceneCircle& o) {
                                return std::hypot(p.x - o.x, p.y - o.y) <= o.radius + 0.5 * o.ringWidth + 1.0;
                            }) ||
                std::any_of(s.lines.begin(), s.lines.end(),
                            [&](const SceneLine& line) { return inLineBand(line, p, 1.0); });
            visible += !covered;
        }
    }
    return double(visible) / total;
}

std::vector<LabCase> makeLabCases(LabCondition condition, int count, std::uint64_t seed) {
    std::vector<LabCase> cases;
    for (int index = 0; index < count; ++index) {
        cv::RNG rng(seed * 1000003u + static_cast<std::uint64_t>(condition) * 10007u + index);
        LabCase lab;
        lab.condition = condition;
        lab.index = index;
        SceneRecipe& s = lab.scene;
        s.seed = rng.next();
        s.size = condition == LabCondition::Large ? cv::Size(1280, 960) : cv::Size(640, 480);

        Range radius{15.0, 150.0};
        if (condition == LabCondition::Small) {
            radius = {5.0, 12.0};
        }
        if (condition == LabCondition::Large) {
            radius = {200.0, 400.0};
        }
        const bool dots = condition == LabCondition::Dots || condition == LabCondition::DotRamp ||
                          condition == LabCondition::DotSaturated;
        if (dots) {
            // Under uneven light and clipping, dots the hand's mark (radius
            // -15 %) keeps above the smallest radius measured.
            radius = condition == LabCondition::Dots ? Range{2.0, 5.0} : Range{2.5, 5.0};
        }
        const bool small = condition == LabCondition::Small || dots;
        SceneCircle& c = s.circle;
        c.radius = draw(rng, radius);
        const bool diskOnly = condition == LabCondition::Saturated || condition == LabCondition::SaturatedRamp ||
                              condition == LabCondition::Concentric;
        if (!small && !diskOnly && rng.uniform(0.0, 1.0) < 0.25) {
            c.ringWidth = std::max(4.0, rng.uniform(0.15, 0.35) * c.radius);
        }

        // Bright on dark or dark on bright, with a contrast of 110 to 180
        // grey levels; narrower where the gradient must not saturate.
        const bool gradient = condition == LabCondition::Gradient;
        Range bright = gradient ? Range{180.0, 195.0} : Range{180.0, 220.0};
        Range dark = gradient ? Range{60.0, 75.0} : Range{40.0, 70.0};
        const bool brightCircle = rng.uniform(0.0, 1.0) < 0.5;
        c.level = draw(rng, brightCircle ? bright : dark);
        s.background = draw(rng, brightCircle ? dark : bright);

        s.blurSigma = condition == LabCondition::Blurred ? rng.uniform(1.2, 1.5) : rng.uniform(0.5, 1.0);
        s.noiseSigma = condition == LabCondition::Clean   ? 0.0
                       : condition == LabCondition::Noisy ? rng.uniform(4.0, 8.0)
                                                          : 2.0;
        if (gradient) {
            const double angle = rng.uniform(0.0, 2 * kPi), strength = rng.uniform(0.04, 0.1);
            s.gradient = {strength * std::cos(angle), strength * std::sin(angle)};
        }
        if (condition == LabCondition::Saturated || condition == LabCondition::SaturatedRamp) {
            // Bright disks only: 8- and 16-bit frames clip them alike.
            c.level = rng.uniform(300.0, 420.0);
            s.background = rng.uniform(40.0, 70.0);
            // Blurred as a lens blurs: a clipped step shows only its foot,
            // and where the whole step is seen the pixel-grid blur's error
            // cancels across the edge, but at the foot it does not; measured,
            // it moved clipped edges by 0.02-0.08 px on noiseless frames
            // whose step and light were given exactly (0.001 px rendered finer).
            s.supersample = kLensLikeSupersample;
        }
        if (condition == LabCondition::DotSaturated) {
            // As the saturated disks, and as finely rendered.
            c.level = rng.uniform(300.0, 420.0);
            s.background = rng.uniform(40.0, 70.0);
            s.supersample = kLensLikeSupersample;
        }
        if (condition == LabCondition::DotRamp || condition == LabCondition::DotSaturated) {
            // A dot is a few pixels across: light that changes by a few per
            // cent across its radius changes by 1-2 % per px, as steep as the
            // ramp situation's across a large disk.
            const Range share = condition == LabCondition::DotRamp ? Range{0.02, 0.05} : Range{0.0, 0.05};
            const double angle = rng.uniform(0.0, 2 * kPi), perPixel = draw(rng, share) / c.radius;
            s.light = {perPixel * std::cos(angle), perPixel * std::sin(angle)};
        }
        if (condition == LabCondition::LowContrast) {
            s.background = rng.uniform(90.0, 150.0);
            c.level = s.background + (rng.uniform(0.0, 1.0) < 0.5 ? 5.0 : -5.0);
            s.noiseSigma = 2.0;
        }
        const bool ramp = condition == LabCondition::Ramp || condition == LabCondition::AdditiveRamp ||
                          condition == LabCondition::SaturatedRamp;
        if (condition == LabCondition::Ramp || condition == LabCondition::AdditiveRamp) {
            // Levels the ramp near the circle leaves unclipped: a light of
            // 1.3 keeps 170 below 255; an added 30 % of the contrast both ends.
            const bool added = condition == LabCondition::AdditiveRamp;
            const Range high = added ? Range{170.0, 190.0} : Range{140.0, 170.0};
            const Range low = added ? Range{60.0, 80.0} : Range{25.0, 45.0};
            c.level = draw(rng, brightCircle ? high : low);
            s.background = draw(rng, brightCircle ? low : high);
        }
        if (ramp) {
            // +-30 % across one radius: the ramp's steepness follows the circle's size.
            const double angle = rng.uniform(0.0, 2 * kPi), share = rng.uniform(0.1, 0.3) / c.radius;
            if (condition == LabCondition::AdditiveRamp) {
                const double contrast = std::abs(c.level - s.background);
                s.gradient = {share * contrast * std::cos(angle), share * contrast * std::sin(angle)};
            } else {
                s.light = {share * std::cos(angle), share * std::sin(angle)};
            }
        }

        if (condition == LabCondition::Tilted || condition == LabCondition::Ellipse) {
            c.axisRatio = rng.uniform(0.7, 0.99);
            c.axisAngle = rng.uniform(0.0, kPi);
        }
        const double outer = c.radius + 0.5 * c.ringWidth;
        const double margin = 10.0 + outer;
        c.x = rng.uniform(margin, s.size.width - margin);
        c.y = rng.uniform(margin, s.size.height - margin);
        if (condition == LabCondition::Partial || condition == LabCondition::Tilted) {
            // The arc outside one border is acos(d / r) / pi of the circle
            // when the centre is d inside it (of an ellipse, about so).
            const double outside = condition == LabCondition::Tilted ? rng.uniform(0.10, 0.30) : rng.uniform(0.05, 0.30);
            const double d = outer * std::cos(kPi * outside);
            switch (rng.uniform(0, 4)) {
                case 0:
                    c.x = d - 0.5;
                    break;
                case 1:
                    c.x = s.size.width - 0.5 - d;
                    break;
                case 2:
                    c.y = d - 0.5;
                    break;
                default:
                    c.y = s.size.height - 0.5 - d;
                    break;
            }
        }

        if (condition == LabCondition::Concentric) {
            // A rim: the disk's level from the edge to 3 px inside, then a
            // face stepping the same way again.
            const double face = c.level + (c.level > s.background ? 1.0 : -1.0) * rng.uniform(40.0, 70.0);
            s.clutter.push_back({c.x, c.y, c.radius - kRimWidth, 0.0, std::clamp(face, 0.0, kBrightest)});
        }
        if (s.light[0] != 0.0 || s.light[1] != 0.0 || condition == LabCondition::AdditiveRamp) {
            s.lightOrigin = {c.x, c.y};
            if (condition == LabCondition::AdditiveRamp) {
                // The gradient is zero at the frame's centre: the circle's levels
                // are set where the circle is.
                const double shift = s.gradient[0] * (c.x - 0.5 * (s.size.width - 1)) +
                                     s.gradient[1] * (c.y - 0.5 * (s.size.height - 1));
                c.level -= shift;
                s.background -= shift;
            }
        }
        if (condition == LabCondition::Occluded) {
            const int bars = rng.uniform(1, 3);
            for (int b = 0; b < bars; ++b) {
                s.lines.push_back(barAcrossEdge(rng, c, rng.uniform(0.0, 2 * kPi)));
            }
        }
        if (condition == LabCondition::Clutter) {
            const int disks = rng.uniform(3, 7);
            for (int k = 0; k < disks; ++k) {
                s.clutter.push_back(clutterDisk(rng, s, k % 2 == 0));
            }
            const int lines = rng.uniform(2, 4);
            for (int k = 0; k < lines; ++k) {
                SceneLine line;
                line.a = {rng.uniform(0.0, s.size.width - 1.0), rng.uniform(0.0, s.size.height - 1.0)};
                if (k == 0) {
                    // One line ends on the edge.
                    const double theta = rng.uniform(0.0, 2 * kPi);
                    line.b = {c.x + outer * std::cos(theta), c.y + outer * std::sin(theta)};
                } else {
                    line.b = {rng.uniform(0.0, s.size.width - 1.0), rng.uniform(0.0, s.size.height - 1.0)};
                }
                line.width = rng.uniform(1.5, 5.0);
                line.level = rng.uniform(0.0, kBrightest);
                s.lines.push_back(line);
            }
        }

        // Grey 8-bit mostly; colour, colour with alpha and 16-bit too.
        const double kind = rng.uniform(0.0, 1.0);
        if (kind < 0.15) {
            s.channels = 3;
        } else if (kind < 0.25) {
            s.channels = 4;
        } else if (kind < 0.40) {
            s.depth = CV_16U;
        }
        if (condition == LabCondition::Lens) {
            // Barrel distortion: k1 r^3 f moves the corners (r = 2/3 in
            // normalised units at f = 600 px) by 3 to 5 px.
            const double f = 600.0, corner = 400.0 / f;
            s.cameraMatrix = cv::Matx33d(f, 0, 319.5 + rng.uniform(-5.0, 5.0), 0, f, 239.5 + rng.uniform(-5.0, 5.0), 0,
                                         0, 1);
            s.distortion = {-rng.uniform(3.0, 5.0) / (corner * corner * corner * f), 0.0, 0.0, 0.0, 0.0};
            measure::Lens lens;
            lens.cameraMatrix = s.cameraMatrix;
            lens.distortion = s.distortion;
            lens.imageSize = s.size;
            lab.options.lens = lens;
        }
        if (condition == LabCondition::Lateral) {
            // Red and blue centres 0.3 to 1.5 px apart, wherever the circle is.
            s.channels = rng.uniform(0.0, 1.0) < 0.5 ? 3 : 4;
            const double fromMiddle = std::max(
                50.0, std::hypot(c.x - 0.5 * (s.size.width - 1), c.y - 0.5 * (s.size.height - 1)));
            s.lateralColour = rng.uniform(0.3, 1.5) / (2.0 * fromMiddle);
        }

        const SceneCircle shown = shownCircle(s);
        const double off = rng.uniform(0.0, 0.2) * c.radius, angle = rng.uniform(0.0, 2 * kPi);
        lab.mark.x = shown.x + off * std::cos(angle);
        lab.mark.y = shown.y + off * std::sin(angle);
        lab.mark.radius = c.radius * rng.uniform(0.85, 1.15);
        lab.visibleEdge = visibleEdgeFraction(s);
        cases.push_back(lab);
    }
    return cases;
}

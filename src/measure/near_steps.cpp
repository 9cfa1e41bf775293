#include "measure/measure_detail.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace calicenter::measure::detail {

namespace {

// Another step near an edge adds its own derivative to the one the edge's
// peak is found on and moves the peak: one of the other polarity pushes it
// away, one of the same pulls it closer. For a step a times the edge's at
// d px, both blurred to a width s (the kernel's and the optics'), the peak
// moves by about a d exp(-d^2 / 2 s^2): a line 3 px inside a disk's edge at
// a third of its contrast moves it 0.25 px, far beyond the edge's noise,
// and alike along the whole run of rays the line follows. The fit takes
// such a run in (it bends by less than the fit's band) and moves the centre
// towards it; an ellipse takes up the rest, and the residuals show no
// pattern. Nearer still, the step merges into the edge's peak unseen, but
// the same run then sees the step's other side beyond it.
//
// Looked for this far beyond the kernel's own reach (px): the blur spreads a
// step's derivative about that much further.
constexpr double kBlurReach = 1.0;
// Within this of the edge's peak (px) the response is the edge's own.
constexpr double kOwnPeak = 1.0;
// The other step's answer, as a share of the edge's, from which it is
// counted. No share is harmless: a step a times the edge's moves it by up
// to about 0.6 a s (where d = s), a px for the lab's blur and kernels, and
// on the lab's clutter a line a tenth of the edge's contrast 2 px outside a
// disk of radius 36 moved 13 edges in a row by 0.12 px and the centre by
// 4.7 times its bound (frame 42 of seed 2024). This share lies just above
// the derivative's noise floor there (kStepNoiseMultiple of its noise is
// 0.035-0.06 of the answer to a step of 110-180 grey levels under noise
// 2); 0.15 left the lab's clutter 1.52-1.58 times its bound off, this
// 1.45-1.55, and 0.05 no better.
constexpr double kStepShare = 0.08;
// ... and, in standard deviations of the answer's noise, below which it
// (and a rise out of the edge's tail) may be noise.
constexpr double kStepNoiseMultiple = kEdgeNoiseMultiple;
// A rise out of the edge's tail below this share of the edge's answer is
// the ripple the pixels' rounding and interpolation leave on a noiseless
// frame, whose noise floor is nearly zero.
constexpr double kMinRise = 0.05;
// Where this share of the kept rays or more sees another step it is the
// object's own (a coin's raised rim, seen on 40-50 % of a photographed
// coin's rays), not clutter beside part of the outline (at most 30 % of the
// rays on the lab's clutter frames).
constexpr double kMaxSharedShare = 1.0 / 3.0;
// Edges apart (rays, about a pixel of outline each) of those first looked
// at: a run another step moves may be a few rays long (a line crossing the
// outline). Every eighth edge lost such runs (the lab's clutter 1.55 times
// its bound off at seed 2024, where every second edge or every edge left it
// 1.45); every second one costs half of looking at all.
constexpr int kLookStride = 2;
// Clean edges in a row that end a run followed from an edge that sees a step.
constexpr int kRunGap = 8;
// Samples between the answers looked at: a pixel. The answer to a step
// blurred by the kernel's 1.5 px or more changes little over one, and the
// kernel's sums are most of a look's cost.
constexpr int kAnswerStride = 2;

// Whether the derivative along the ray, sampled as the fine scans sample it
// about the edge at the middle sample, holds another step within reach[0]
// samples inwards or reach[1] outwards (its answers read every
// kAnswerStride-th sample from the middle): from the edge's peak outwards on
// either side the answer to one step only falls, so a peak of the other
// sign, or a rise out of the valley beside the edge, is another step's.
bool secondStep(const std::vector<double>& response, int middle, int own, const int (&reach)[2], double floor) {
    double strength = 0.0;
    for (int k = -own; k <= own; k += kAnswerStride) {
        strength = std::max(strength, response[middle + k]);
    }
    // No answer of the edge's own sign here (on a noiseless frame the floor
    // is nought too): nothing to measure another step against.
    if (!(strength > 0.0)) {
        return false;
    }
    const double threshold = std::max(kStepShare * strength, floor);
    const double rise = std::max(kMinRise * strength, floor);
    for (const int side : {-1, +1}) {
        double valley = strength;
        for (int k = own + kAnswerStride; k <= reach[side > 0]; k += kAnswerStride) {
            const double r = response[middle + side * k];
            valley = std::min(valley, r);
            if (-r >= threshold || (r >= threshold && r - valley >= rise)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

RobustFit withoutEdgesBesideSteps(const GreyFrame& grey, EdgeScan& scan, const RobustFit& fit, bool wideSmoothing) {
    if (!fit.ok || scan.directions.empty()) {
        return fit;
    }
    const CircleModel& model = fit.model;
    const std::vector<double>& w = derivativeWeights(wideSmoothing);
    const int half = static_cast<int>(w.size()) - 1;
    double gain2 = 0.0;
    for (int j = 1; j <= half; ++j) {
        gain2 += 2.0 * w[j] * w[j];
    }
    const double floor = kStepNoiseMultiple * grey.noise * std::sqrt(gain2);
    const double reach = 3.0 * (wideSmoothing ? kWideProfileSigma : kProfileSigma) + kBlurReach;
    const int span = static_cast<int>(std::floor(reach / kFineStep));
    const int own = static_cast<int>(std::lround(kOwnPeak / kFineStep)) / kAnswerStride * kAnswerStride;
    // The farthest answer read, a whole number of strides from the middle.
    const int reached = span / kAnswerStride * kAnswerStride;
    // The answer at span samples either side of the edge needs the kernel's
    // half beyond them.
    const int middle = span + half;
    const int samples = 2 * middle + 1;

    // The kept edges, per edge of the model in ray order, one per ray. A
    // ring's are looked at as a disk's: clutter beside either of its edges
    // pushes it alike, and on the lab's clutter the rings, whose edges were
    // not looked at, answered 1.71-1.81 times their bound (seeds 7 and 1) at
    // 1.15-1.24 times their own sigma, where the disks answered within theirs.
    std::vector<int> kept[2];
    std::vector<int> keptRays;
    for (size_t u = 0; u < fit.used.size(); ++u) {
        const int index = fit.used[u];
        if (!(fit.weights[u] > 0.0)) {
            continue;
        }
        const EdgeCandidate& c = scan.candidates[index];
        // Of a ring's two edges, the one the fit lent this candidate to: the
        // nearer (the fit takes each edge's nearest of its polarity).
        int g = 0;
        if (model.edges == 2) {
            const cv::Point2d d = c.point - model.centre;
            const double theta = std::atan2(d.y, d.x), at = std::hypot(d.x, d.y);
            g = std::abs(at - modelReach(model, 1, theta)) < std::abs(at - modelReach(model, 0, theta)) ? 1 : 0;
        }
        if (kept[g].empty() || scan.candidates[kept[g].back()].ray != c.ray) {
            kept[g].push_back(index);
        }
        if (keptRays.empty() || keptRays.back() != c.ray) {
            keptRays.push_back(c.ray);
        }
    }
    const BilinearPixels sampler(grey.pixels);
    const cv::Point2d corner(grey.region.x, grey.region.y);
    const double xMax = grey.pixels.cols - 1.0, yMax = grey.pixels.rows - 1.0;
    std::vector<double> profile(samples), response(samples, 0.0);
    auto besideStep = [&](int index, int g) {
        const EdgeCandidate& c = scan.candidates[index];
        // About the edge where the ray meets it (a corrected edge may lie a
        // little beside its ray). The frame made grey reaches past the last
        // scan's band by more than the kernel; an edge beyond it is left as
        // it is.
        const cv::Point2d dir = scan.directions[c.ray];
        const cv::Point2d edge = scan.centre + (c.point - scan.centre).dot(dir) * dir - corner;
        const cv::Point2d first = edge - middle * kFineStep * dir;
        const cv::Point2d last = edge + middle * kFineStep * dir;
        if (std::min(first.x, last.x) < 0.0 || std::min(first.y, last.y) < 0.0 || std::max(first.x, last.x) > xMax ||
            std::max(first.y, last.y) > yMax) {
            return false;
        }
        // A ring's other edge is a step of its own: towards it the look ends
        // where that edge's answer, spread as far as another step's is
        // looked for, begins.
        int looks[2] = {span, span};
        if (model.edges == 2) {
            const double theta = std::atan2(dir.y, dir.x);
            const double apart = modelReach(model, 1 - g, theta) - modelReach(model, g, theta);
            looks[apart > 0.0] = std::min(span, static_cast<int>(std::floor((std::abs(apart) - reach) / kFineStep)));
        }
        for (int i = 0; i < samples; ++i) {
            const cv::Point2d p = first + i * kFineStep * dir;
            profile[i] = sampler(p.x, p.y);
        }
        for (int i = middle - reached; i <= middle + reached; i += kAnswerStride) {
            double sum = 0.0;
            for (int j = 1; j <= half; ++j) {
                sum += w[j] * (profile[i + j] - profile[i - j]);
            }
            response[i] = c.sign * sum;
        }
        return secondStep(response, middle, own, looks, floor);
    };
    // Every kLookStride-th edge looked at, and from each that sees a step
    // its run followed either way until kRunGap edges in a row see none: a
    // run broken by a few clean edges (where the other step merges into the
    // edge's peak, or a line crosses it) is followed whole.
    std::vector<int> rays;
    for (int g = 0; g < model.edges; ++g) {
        const std::vector<int>& edges = kept[g];
        const int n = static_cast<int>(edges.size());
        std::vector<char> looked(n, 0), beside(n, 0);
        auto look = [&](int k) {
            if (!looked[k]) {
                looked[k] = 1;
                beside[k] = besideStep(edges[k], g) ? 1 : 0;
            }
            return beside[k] != 0;
        };
        for (int k = 0; k < n; k += kLookStride) {
            if (looked[k] || !look(k)) {
                continue;
            }
            for (const int side : {-1, +1}) {
                int clean = 0;
                for (int j = k + side, steps = 1; clean < kRunGap && steps < n; j += side, ++steps) {
                    clean = look((j % n + n) % n) ? 0 : clean + 1;
                }
            }
        }
        for (int k = 0; k < n; ++k) {
            if (beside[k]) {
                rays.push_back(scan.candidates[edges[k]].ray);
            }
        }
    }
    std::sort(rays.begin(), rays.end());
    rays.erase(std::unique(rays.begin(), rays.end()), rays.end());
    if (rays.empty() || rays.size() >= kMaxSharedShare * keptRays.size()) {
        return fit;
    }
    EdgeScan without = scan;
    without.candidates.clear();
    for (const EdgeCandidate& c : scan.candidates) {
        if (!std::binary_search(rays.begin(), rays.end(), c.ray)) {
            without.candidates.push_back(c);
        }
    }
    // Left out whether or not they lie off the circle fitted without them:
    // a run's pull on the centre is far above what it shows as a run (16 of
    // 400 edges 0.03 px off move the centre 0.0024 px, beyond its standard
    // error, while lying under two of their own off it), and the few edges
    // seen by chance beside noise take little precision with them.
    RobustFit apart = fitRobust(without, fit.model);
    if (!apart.ok) {
        return fit;
    }
    scan = std::move(without);
    return apart;
}

}  // namespace calicenter::measure::detail

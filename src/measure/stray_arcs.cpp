#include "measure/measure_detail.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace calicenter::measure::detail {

namespace {

// Where something touches or crosses the circle its edges are lost (a gap
// in the rays the fit kept), and beside the gap they bend towards the other
// outline: runs of a quarter of the kept samples either side of each gap
// are left out in turn (an eighth, tried too, changed no answer in the lab).
constexpr int kRunDivisor = 4;
// Below these counts a run's or the outline's samples fix no circle of
// their own worth comparing.
constexpr int kMinRun = 4;
constexpr int kMinKept = 24;
// Rays missing between two kept samples that make a gap: noise alone loses
// an edge on a ray or two now and then.
constexpr int kMinGapRays = 3;
// Restarts tried at most, beside the widest gaps first: each costs two
// fits, and on the lab's larger run twice as many changed no answer.
constexpr size_t kMaxRestarts = 4;
// Rounds of restarts, for an outline dragged by runs beside two gaps.
constexpr int kRounds = 2;
// A restart is taken where its robust scale is below this share of the
// fit's, the tightest of those kept; two fits within it of each other are
// as tight.
constexpr double kClearlyTighter = 0.9;

// A fit without a run that moved its outline by less than this share of the
// fit's robust scale (centre and radius shifts added, the ellipse's reach
// with them) is fitted again with the run from there straight back to the
// fit itself: it can be neither tighter nor a rival. On the lab's seeds 2024
// and 7 every one of the restarts within it came back, and the nearest that
// did not had moved 0.22 of the scale.
constexpr double kReturnShare = 0.15;

struct Gap {
    int before = 0;  // index of the kept sample before it (in ray order)
    int rays = 0;    // missing
};

// Whether model lies within kReturnShare of fit's scale of fit's own model:
// the largest move of an edge along its ray it can make.
bool withinReturn(const CircleModel& model, const RobustFit& fit) {
    const CircleModel& from = fit.model;
    double radiusMove = 0.0;
    for (int g = 0; g < from.edges; ++g) {
        radiusMove = std::max(radiusMove, std::abs(model.radius[g] - from.radius[g]));
    }
    double shapeMove = 0.0;
    if (from.elliptic || model.elliptic) {
        // R / sqrt(1 + e1 cos 2t + e2 sin 2t) moves by up to R |de| / 2 to
        // first order.
        const double de = std::hypot(model.ellipticity[0] - from.ellipticity[0],
                                     model.ellipticity[1] - from.ellipticity[1]);
        shapeMove = 0.5 * std::max(from.radius[0], from.radius[from.edges - 1]) * de;
    }
    return distance(model.centre, from.centre) + radiusMove + shapeMove < kReturnShare * fit.scale;
}

}  // namespace

StrayArcFit withoutStrayArcs(const EdgeScan& scan, const RobustFit& fit) {
    StrayArcFit out;
    out.fit = fit;
    std::vector<RobustFit> tried;
    for (int round = 0; round < kRounds && out.fit.ok; ++round) {
        const RobustFit& best = out.fit;
        std::vector<int> rays;
        for (size_t i = 0; i < best.used.size(); ++i) {
            if (best.weights[i] > 0.0) {
                rays.push_back(scan.candidates[best.used[i]].ray);
            }
        }
        rays.erase(std::unique(rays.begin(), rays.end()), rays.end());
        const int n = static_cast<int>(rays.size());
        if (n < kMinKept || !(scan.angleStep > 0.0)) {
            break;
        }
        const int around = static_cast<int>(std::lround(2.0 * kPi / scan.angleStep));
        std::vector<Gap> gaps;
        for (int k = 0; k < n; ++k) {
            const int next = k + 1 < n ? rays[k + 1] : rays[0] + around;
            if (next - rays[k] > kMinGapRays) {
                gaps.push_back({k, next - rays[k] - 1});
            }
        }
        std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.rays > b.rays; });
        // Runs of kept rays, as [first, first + length) in ray order, wrapping.
        std::vector<std::pair<int, int>> runs;
        for (const Gap& gap : gaps) {
            const int length = std::max(kMinRun, n / kRunDivisor);
            runs.push_back({gap.before + 1, length});
            runs.push_back({gap.before + 1 - length + n, length});
            if (runs.size() >= kMaxRestarts) {
                break;
            }
        }
        int chosen = -1;
        for (const auto& [first, length] : runs) {
            std::set<int> left;
            for (int k = first; k < first + length; ++k) {
                left.insert(rays[k % n]);
            }
            EdgeScan without = scan;
            without.candidates.clear();
            for (const EdgeCandidate& c : scan.candidates) {
                if (left.count(c.ray) == 0) {
                    without.candidates.push_back(c);
                }
            }
            // Fitted without the run, then with it from there: where the run
            // follows the circle it comes back in, where it follows another
            // outline the tighter scale now leaves it out.
            const RobustFit apart = fitRobust(without, best.model);
            if (!apart.ok || withinReturn(apart.model, best)) {
                continue;
            }
            RobustFit again = fitRobust(scan, apart.model);
            if (!again.ok) {
                continue;
            }
            tried.push_back(std::move(again));
            // The robust scale decides, as in an S-estimate: a fit that took
            // the run in has a loose scale of the run's own doing, under
            // which it looks as good by its loss as one that left it out.
            const double scale = tried.back().scale;
            if (scale < kClearlyTighter * best.scale && (chosen < 0 || scale < tried[chosen].scale)) {
                chosen = static_cast<int>(tried.size()) - 1;
            }
        }
        if (chosen < 0) {
            break;
        }
        out.fit = tried[chosen];
    }
    // Fits as tight as the one kept that put the centre elsewhere: the
    // edges do not tell them apart, and the answer is as uncertain as they
    // lie apart.
    for (const RobustFit& other : tried) {
        if (other.scale * kClearlyTighter <= out.fit.scale) {
            const cv::Point2d d = other.model.centre - out.fit.model.centre;
            if (d.dot(d) > out.rival.dot(out.rival)) {
                out.rival = d;
                out.rivalRadius = other.model.radius[0] - out.fit.model.radius[0];
            }
        }
    }
    return out;
}

}  // namespace calicenter::measure::detail

#include "measure/measure_detail.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
// ... and where it loses edges often (a faint step under noise), more: a
// gap is as long as noise alone would leave one somewhere round the outline
// no more than this often. On the lab's faint steps the short gaps came by
// the dozen, and neighbouring rays, sharing pixels, lose their edges
// together: runs of misses there run on from one ray to the next about as
// often as a run of one becomes one of two.
constexpr double kNoiseGapsPerOutline = 0.1;
// A few runs say little of the rate: one run of one and one of two would
// make it certain that every run goes on, and no gap would ever count.
// Noise that loses the next ray's edge more often than this is taken at
// it, and no gap longer than this share of the outline is noise's.
constexpr double kMaxGoesOn = 0.8;
constexpr int kLongestNoiseGapShare = 4;  // a quarter of the rays

// The fewest missing rays that make a gap round an outline of kept rays
// (ascending, around rays in all): kMinGapRays, or more where the short
// runs of missing rays show noise losing edges so often that it alone
// would make such gaps. Noise's runs are taken as geometric in length: one
// goes on to the next ray as often as runs of two are found beside runs of
// one, and there are as many as the runs of one show at that rate.
int minGapRays(const std::vector<int>& kept, int around) {
    const int n = static_cast<int>(kept.size());
    int single = 0, pairs = 0;
    for (int k = 0; k < n; ++k) {
        const int missing = (k + 1 < n ? kept[k + 1] : kept[0] + around) - kept[k] - 1;
        single += missing == 1;
        pairs += missing == 2;
    }
    int rays = kMinGapRays;
    if (single == 0) {
        return rays;
    }
    const double goesOn = std::min(static_cast<double>(pairs) / single, kMaxGoesOn);
    const double runs = single / (1.0 - goesOn);
    const int longest = std::max(kMinGapRays, around / kLongestNoiseGapShare);
    while (rays < longest && runs * std::pow(goesOn, rays - 1) > kNoiseGapsPerOutline) {
        ++rays;
    }
    return rays;
}
// Restarts tried at most, beside the widest gaps first: each costs two
// fits, and on the lab's larger run twice as many changed no answer.
constexpr size_t kMaxRestarts = 4;
// Rounds of restarts, for an outline dragged by runs beside two gaps.
constexpr int kRounds = 2;
// A restart is taken where its robust scale is below this share of the
// fit's, the tightest of those kept; two fits within it of each other are
// as tight.
constexpr double kClearlyTighter = 0.9;

struct Gap {
    int before = 0;  // index of the kept sample before it (in ray order)
    int rays = 0;    // missing
};

}  // namespace

// The largest move of an edge along its ray from fitted to start, to first
// order. An ellipse's reach R / sqrt(d), d = 1 + e1 cos 2t + e2 sin 2t in
// [1 - |e|, 1 + |e|], moves by dR / sqrt(d) with the radius and by
// R |de| / (2 d^1.5) with the ellipticity, and its rays meet the outline
// aslant, so that a shift of the centre moves an edge along its ray by up
// to sqrt(1 + (|e| / (1 - |e|))^2) of the shift; a circle's by the shifts
// themselves. On the lab's seeds 2024 and 7, of the restarts below whose fit
// without the run stayed within kReturnShare of the scale, all 6052 came
// back within 0.0004 px when fitted again with the run; the nearest one
// that led elsewhere had moved 0.22 of the scale. The later starts of
// fitFromStarts and fitEllipseFromStarts within it came back within
// 0.032 px and 1 % of the scale.
bool returnsTo(const CircleModel& start, const CircleModel& fitted, double scale) {
    const double e = std::max(fitted.elliptic ? std::hypot(fitted.ellipticity[0], fitted.ellipticity[1]) : 0.0,
                              start.elliptic ? std::hypot(start.ellipticity[0], start.ellipticity[1]) : 0.0);
    const double low = std::max(1.0 - e, 1e-6);
    double radiusMove = 0.0, reach = 0.0;
    for (int g = 0; g < fitted.edges; ++g) {
        radiusMove = std::max(radiusMove, std::abs(start.radius[g] - fitted.radius[g]) / std::sqrt(low));
        reach = std::max(reach, std::max(start.radius[g], fitted.radius[g]));
    }
    const double de = std::hypot((start.elliptic ? start.ellipticity[0] : 0.0) - (fitted.elliptic ? fitted.ellipticity[0] : 0.0),
                                 (start.elliptic ? start.ellipticity[1] : 0.0) - (fitted.elliptic ? fitted.ellipticity[1] : 0.0));
    const double shapeMove = 0.5 * reach * de / std::pow(low, 1.5);
    const double centreMove = distance(start.centre, fitted.centre) * std::hypot(1.0, e / low);
    return centreMove + radiusMove + shapeMove < kReturnShare * scale;
}

StrayArcFit withoutStrayArcs(const EdgeScan& scan, const RobustFit& fit) {
    StrayArcFit out;
    out.fit = fit;
    std::vector<RobustFit> tried;
    // The scan with a run's rays left out, made once and refilled for each
    // restart: its rays' directions are the scan's, copied once, and the
    // rays left out are marked by index (every candidate's ray is below
    // rayCount) rather than looked up in a tree for each candidate.
    EdgeScan without = scan;
    int rayCount = 0;
    for (const EdgeCandidate& c : scan.candidates) {
        rayCount = std::max(rayCount, c.ray + 1);
    }
    std::vector<char> left(static_cast<size_t>(rayCount), 0);
    for (int round = 0; round < kRounds && out.fit.ok; ++round) {
        const RobustFit& best = out.fit;
        const FittedModels kept{{best.model, best.scale}};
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
        const int gapRays = minGapRays(rays, around);
        for (int k = 0; k < n; ++k) {
            const int next = k + 1 < n ? rays[k + 1] : rays[0] + around;
            if (next - rays[k] > gapRays) {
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
            for (int k = first; k < first + length; ++k) {
                left[rays[k % n]] = 1;
            }
            without.candidates.clear();
            for (const EdgeCandidate& c : scan.candidates) {
                if (!left[c.ray]) {
                    without.candidates.push_back(c);
                }
            }
            for (int k = first; k < first + length; ++k) {
                left[rays[k % n]] = 0;
            }
            // Fitted without the run, then with it from there: where the run
            // follows the circle it comes back in, where it follows another
            // outline the tighter scale now leaves it out. Where the fit
            // without it stayed beside this one, the fit with it would come
            // straight back, neither tighter nor a rival, and is not made.
            // One that steps back beside it on the way would end there too,
            // as loose as this one and at its centre, and stops.
            const RobustFit apart = fitRobust(without, best.model);
            if (!apart.ok || returnsTo(apart.model, best.model, best.scale)) {
                continue;
            }
            RobustFit again = fitRobust(scan, apart.model, &kept);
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

#include "measure/measure_detail.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace calicenter::measure::detail {

// Why a second step is looked for across the whole outline at once: a rim,
// a bevel or a face set into a disk puts a second step of the same kind a
// few pixels from the edge all round it. Closer than about twice the
// derivative's smoothing the two derivative peaks merge into one, which sits
// between the steps where their contrasts balance it, and no profile of one
// ray holds the second peak the neighbouring-step fit of edge_fit.cpp needs.
// Both steps are concentric, so every ray crosses them at the same distance
// from the fitted outline: the median of the rays' profiles about it is the
// outline's own profile, its noise a tenth of a ray's or less, and two steps a pixel
// or two apart still stand out of it. The pooled profile's median also
// passes over the few rays that clutter or an occluder crosses.
//
// Its limit: where its noise hides the difference, one step of a wider blur
// explains two of like contrast, and the edge found is their blend with the
// sigma of one edge. Measured under noise 2 (radius 60): parted from 1.3 px
// apart at blur 0.4, 1.75 px at blur 0.8; not 1.5 px at 0.8 nor 2 px at 1.2,
// which were answered half their spacing off.

namespace {

constexpr int kPooledRays = 512;
// px either side of the outline the profile reaches: the farthest second
// step looked for, and its far side's level. Outwards the last scan's region
// (reachOf) holds as much, so that none is made grey again for it.
constexpr double kMaxSpacing = 8.0;
constexpr double kReach = kMaxSpacing + 2.5;
// A ring found narrower than this (px) may be narrower still: its edges'
// derivative peaks push each other apart. Measured at blur 0.8: rings 2 and
// 3 px wide were found 4.8 and 4.4 px wide, from 5 px on within 0.02 px of
// their width, which the neighbouring-step fit of edge_fit.cpp keeps.
constexpr double kNarrowRing = 5.0;
// A second step found a little beyond kMaxSpacing is still one.
constexpr double kSpacingSlack = 1.0;
// Inwards the profile stops short of the disk's middle, where the rays meet.
constexpr double kInnerShare = 0.5;
// A second step weaker than this share of the stronger one is not told, in
// the pooled profile, from the blur's own shape.
constexpr double kMinContrastShare = 0.03;
// Two steps closer than this (px, and in blur widths) are not told apart from
// one step of another blur; a pixel's area alone makes a sharp step look so.
constexpr double kMinSpacing = 1.2;
constexpr double kMinSpacingInWidths = 1.0;
// The two-step model must leave at most this share of the one step's
// residual, and the one step's must pass the pooled noise by this factor.
constexpr double kResidualShare = 0.5;
constexpr double kMisfitOverNoise = 4.0;
// Nor is a misfit below this share of the step's contrast taken for a second
// step: the pixels' area and the blur leave up to 0.0013 of it on a single
// step (the lab's clean and large disks, noiseless).
constexpr double kMinMisfitShare = 0.002;
// grey levels beyond a clipping level at which a fitted level means the
// frame clipped the step.
constexpr double kClipMargin = 0.5;
// The median of n samples of Gaussian noise scatters sqrt(pi / 2) times
// their mean's.
constexpr double kMedianEfficiency = 1.2533;
// Two steps of one blur look like one wider step: the pair's fit starts
// from this share of the one step's width.
constexpr double kPairWidthShare = 0.7;
constexpr double kMinPairWidth = 0.5;  // px
// Samples of the pooled profile below which it holds too little of either side.
constexpr int kMinSamples = 12;

// Levenberg-Marquardt from these starts: the located edge between two
// merged steps (a, b px either side), or on one of two separate ones.
struct Start {
    double edge, other;
};
constexpr Start kStarts[] = {{-0.75, 0.75}, {-1.25, 1.25}, {-2.0, 2.0}, {0.0, 3.0},  {0.0, -3.0},
                             {0.0, 4.5},    {0.0, -4.5},   {0.0, 6.5},  {0.0, -6.5}, {0.0, 8.0}, {0.0, -8.0}};
// Of the starts, those fitted whole (the others ranked below them by their
// levels).
constexpr size_t kFittedStarts = 3;
// A ring's, in halves of its found width.
constexpr Start kRingStarts[] = {{-1.0, 1.0}, {-0.7, 0.7}, {-0.45, 0.45}, {-0.25, 0.25}};

// A step the frame clips: the pixels were clipped before the samples mixed
// them, which the pooled profile's model does not follow. A level that
// merely lies at a clipping level (a black face) is no such step.
bool clippedStep(const GreyFrame& grey, const ProfileParams& fitted, const std::vector<double>& ts) {
    for (const double t : {ts.front(), ts.back()}) {
        const double level = profileModel(fitted, t, nullptr);
        if (level > grey.clipHigh + kClipMargin || level < grey.clipLow - kClipMargin) {
            return true;
        }
    }
    return false;
}

// The standard error of the fitted edge (param, kEdge or kNeighbourEdge)
// from the residual's scatter and the samples' own Jacobian, all but the
// held parameters free. The samples, half a pixel apart, share pixels: the
// error is understated by some tens of %, which kStepModelError outweighs.
double edgeSigma(const std::vector<double>& ts, const ProfileFit& fit, int param) {
    constexpr int kFree[] = {kEdge, kLevel, kSlope, kContrast, kWidth, kNeighbourEdge, kNeighbourContrast};
    constexpr int kCount = static_cast<int>(std::size(kFree));
    cv::Matx<double, kCount, kCount> h = cv::Matx<double, kCount, kCount>::zeros();
    for (double t : ts) {
        double g[kProfileParams];
        profileModel(fit.params, t, g);
        for (int a = 0; a < kCount; ++a) {
            for (int b = 0; b < kCount; ++b) {
                h(a, b) += g[kFree[a]] * g[kFree[b]];
            }
        }
    }
    bool invertible = true;
    const auto inverse = h.inv(cv::DECOMP_CHOLESKY, &invertible);
    const int index = static_cast<int>(std::find(std::begin(kFree), std::end(kFree), param) - std::begin(kFree));
    const int dof = static_cast<int>(ts.size()) - kCount;
    if (!invertible || index >= kCount || dof <= 0 || !(inverse(index, index) > 0.0)) {
        return std::numeric_limits<double>::infinity();
    }
    const double variance = fit.rms * fit.rms * ts.size() / dof;
    return std::sqrt(variance * inverse(index, index));
}

// The median profile of up to kPooledRays of the rays (of those the fit
// kept) about the circle of radius round centre, ts px from it; pooled
// receives how many rays it holds.
void pooledProfile(const GreyFrame& grey, cv::Point2d centre, double radius, const EdgeScan& scan,
                   const std::vector<int>& used, const std::vector<double>& weights, std::vector<double>& ts,
                   std::vector<double>& values, int& pooled) {
    const double inward = std::min(kReach, kInnerShare * radius);
    std::vector<int> rays;
    for (size_t i = 0; i < used.size(); ++i) {
        const int ray = scan.candidates[used[i]].ray;
        if (weights[i] > 0.0 && (rays.empty() || rays.back() != ray)) {
            rays.push_back(ray);
        }
    }
    const size_t stride = std::max<size_t>(1, rays.size() / kPooledRays);
    const int count = static_cast<int>(std::floor((inward + kReach) / kFineStep)) + 1;
    std::vector<std::vector<double>> columns(count);
    for (std::vector<double>& column : columns) {
        column.reserve(std::min(rays.size(), static_cast<size_t>(kPooledRays)) + 1);
    }
    const double x0 = centre.x - grey.region.x, y0 = centre.y - grey.region.y;
    const double maxX = grey.pixels.cols - 1.0, maxY = grey.pixels.rows - 1.0;
    RayTaps taps(grey.pixels);
    std::vector<double> profile(count);
    pooled = 0;
    for (size_t k = 0; k < rays.size(); k += stride) {
        const cv::Point2d dir = scan.directions[rays[k]];
        // Samples off the image are read at its border and left out. Each
        // coordinate is monotone along the ray, as its rounding is, so the
        // samples on the image are one run: its ends are looked for.
        const auto onImage = [&](int j) {
            const double t = radius - inward + j * kFineStep;
            const double x = x0 + t * dir.x, y = y0 + t * dir.y;
            return x >= 0.0 && y >= 0.0 && x <= maxX && y <= maxY;
        };
        int first = 0, last = count - 1;
        while (first <= last && !onImage(first)) {
            ++first;
        }
        while (last > first && !onImage(last)) {
            --last;
        }
        taps.along(x0, y0, dir, radius - inward, kFineStep, count);
        taps.sample(grey.pixels.ptr<float>(), profile.data());
        for (int j = first; j <= last; ++j) {
            columns[j].push_back(profile[j]);
        }
        ++pooled;
    }
    ts.clear();
    values.clear();
    for (int j = 0; j < count; ++j) {
        if (!columns[j].empty() && 2 * static_cast<int>(columns[j].size()) >= pooled) {
            ts.push_back(-inward + j * kFineStep);
            values.push_back(medianOf(std::move(columns[j])));
        }
    }
}

// A fit judged here by its misfit, whatever fitProfile's own check said of
// its edge; one that never got as far as a model (no width, its misfit left
// at 0) is none.
bool fitted(const ProfileFit& fit) {
    return std::isfinite(fit.rms) && fit.params.v[kWidth] > 0.0;
}

// The best of the two steps' fits from the starts, or one not ok. The
// starts are ranked by their levels alone (one linear solve each), and the
// best few fitted whole.
template <size_t N>
ProfileFit fitPair(const std::vector<double>& ts, const std::vector<double>& values, ProfileFitRequest request,
                   const Start (&starts)[N], double scale) {
    request.neighbour = true;
    std::vector<std::pair<double, size_t>> ranked;
    for (size_t k = 0; k < N; ++k) {
        ProfileFitRequest levels = request;
        levels.levelsOnly = true;
        levels.edge = scale * starts[k].edge;
        levels.neighbourEdge = scale * starts[k].other;
        const ProfileFit fit = fitProfile(ts, values, levels);
        ranked.emplace_back(fitted(fit) ? fit.rms : std::numeric_limits<double>::infinity(), k);
    }
    std::sort(ranked.begin(), ranked.end());
    ProfileFit best;
    for (size_t r = 0; r < std::min<size_t>(kFittedStarts, ranked.size()); ++r) {
        const Start& start = starts[ranked[r].second];
        request.edge = scale * start.edge;
        request.neighbourEdge = scale * start.other;
        const ProfileFit fit = fitProfile(ts, values, request);
        const double spacing = std::abs(fit.params.v[kNeighbourEdge] - fit.params.v[kEdge]);
        const bool sane = fitted(fit) && spacing <= kMaxSpacing + kSpacingSlack &&
                          std::abs(fit.params.v[kEdge]) <= kReach && std::abs(fit.params.v[kNeighbourEdge]) <= kReach;
        if (sane && (!best.ok || fit.rms < best.rms)) {
            best = fit;
            best.ok = true;
        }
    }
    return best;
}

// The two steps of the fit, inner first.
ConcentricSteps stepsOf(const std::vector<double>& ts, const ProfileFit& pair) {
    ConcentricSteps out;
    const bool swapped = pair.params.v[kNeighbourEdge] < pair.params.v[kEdge];
    const int inner = swapped ? kNeighbourEdge : kEdge, outer = swapped ? kEdge : kNeighbourEdge;
    out.edges[0] = pair.params.v[inner];
    out.edges[1] = pair.params.v[outer];
    out.contrasts[0] = pair.params.v[swapped ? kNeighbourContrast : kContrast];
    out.contrasts[1] = pair.params.v[swapped ? kContrast : kNeighbourContrast];
    out.sigmas[0] = std::hypot(edgeSigma(ts, pair, inner), kStepModelError);
    out.sigmas[1] = std::hypot(edgeSigma(ts, pair, outer), kStepModelError);
    out.spacing = out.edges[1] - out.edges[0];
    out.separated = out.spacing >= std::max(kMinSpacing, kMinSpacingInWidths * pair.params.v[kWidth]);
    return out;
}

}  // namespace

ConcentricSteps concentricSteps(const GreyFrame& grey, const CircleModel& model, const EdgeScan& scan,
                                const std::vector<int>& used, const std::vector<double>& weights) {
    const bool ring = model.edges == 2;
    const double width = model.radius[1] - model.radius[0];
    if (model.elliptic || grey.pixels.empty() || (ring && !(width < kNarrowRing))) {
        return {};
    }
    const double radius = ring ? 0.5 * (model.radius[0] + model.radius[1]) : model.radius[0];
    std::vector<double> ts, values;
    int pooled = 0;
    pooledProfile(grey, model.centre, radius, scan, used, weights, ts, values, pooled);
    if (pooled < kMinPooledRays || static_cast<int>(ts.size()) < kMinSamples) {
        return {};
    }
    ProfileFitRequest request;
    request.edge = 0.0;
    request.width = 1.0;
    request.fitWidth = true;
    request.contrastSlope = false;
    request.sign = model.sign[0];
    request.low = grey.clipLow;
    request.high = grey.clipHigh;
    if (ring) {
        // A narrow ring's derivative peaks push each other apart: its edges
        // lie within the found ones.
        const ProfileFit pair = fitPair(ts, values, request, kRingStarts, 0.5 * width);
        if (!pair.ok) {
            return {};
        }
        ConcentricSteps out = stepsOf(ts, pair);
        out.present = model.sign[0] * out.contrasts[0] > 0.0 && model.sign[1] * out.contrasts[1] > 0.0 &&
                      !clippedStep(grey, pair.params, ts);
        return out;
    }

    // Where the steps' derivatives merged the circle lies between them, and
    // the stronger one may be farther from it than fitProfile's own check
    // allows: the fit is judged here instead.
    const ProfileFit single = fitProfile(ts, values, request);
    if (!std::isfinite(single.rms) || !(model.sign[0] * single.params.v[kContrast] > 0.0) ||
        std::abs(single.params.v[kEdge]) > kReach || clippedStep(grey, single.params, ts)) {
        return {};
    }
    // One step explains the profile as far as the noise lets anything.
    const double noise = kMedianEfficiency * grey.noise / std::sqrt(static_cast<double>(pooled));
    if (single.rms <= std::max(kMisfitOverNoise * noise, kMinMisfitShare * std::abs(single.params.v[kContrast]))) {
        return {};
    }
    request.width = std::max(kMinPairWidth, kPairWidthShare * single.params.v[kWidth]);
    const ProfileFit pair = fitPair(ts, values, request, kStarts, 1.0);
    // A pair that reaches beyond the frame's levels is one step made
    // sharper by the model's own clipping (a disk at the frame's top level),
    // not two.
    if (!pair.ok || !(pair.rms < kResidualShare * single.rms) || clippedStep(grey, pair.params, ts)) {
        return {};
    }
    ConcentricSteps out = stepsOf(ts, pair);
    const double c0 = std::abs(out.contrasts[0]), c1 = std::abs(out.contrasts[1]);
    out.present = std::min(c0, c1) >= kMinContrastShare * std::max(c0, c1);
    return out;
}

int nearerStep(const ConcentricSteps& steps, double radius, double markedRadius) {
    return std::abs(radius + steps.edges[1] - markedRadius) < std::abs(radius + steps.edges[0] - markedRadius) ? 1 : 0;
}

}  // namespace calicenter::measure::detail

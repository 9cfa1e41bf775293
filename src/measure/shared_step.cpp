#include "measure/measure_detail.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace calicenter::measure::detail {

// Why the clipped rays are fitted together: a clipped step shows only the
// foot of its rise, and along one ray its height, its blur and its edge
// trade against each other; the ray alone cannot tell a lower step further
// out from a higher one further in. The height (up to the light's ramp,
// which the unclipped side shows) and the blur are the outline's, so all
// the rays together fix them, each ray keeping its own edge and level.
// Held at a height a few per cent off, every edge moves by some hundredths
// of a pixel, and by how much depends on how much of the step is clipped:
// under a ramp, on which side of the circle the ray lies, which moves the
// centre.

namespace {

constexpr int kMaxIterations = 8;
constexpr double kConverged = 1e-5;   // of the scale and the width (px) per iteration
constexpr int kLocal = 2;             // each ray's edge and level
constexpr double kMaxScaleStep = 0.2;  // the height changes by at most this share per iteration
constexpr double kMinWidth = 0.3, kMaxWidth = 4.0;

struct RayState {
    double edge = 0.0, level = 0.0;
};

// What evaluate leaves of one ray: its samples' derivatives by the ray's
// edge and level and by the shared scale and width, and their residuals.
struct RayRows {
    std::vector<cv::Vec<double, 4>> rows;
    std::vector<double> residuals;
};

// Room for the model and its derivatives at each pixel position.
struct PixelScratch {
    std::vector<double> model;
    std::vector<std::array<double, kProfileParams>> gradient;
};

// The ray's model at the height's scale and the width, with the
// derivatives of each sample by the ray's edge and level and by the
// shared scale and width; returns the sum of squared residuals.
double evaluate(const SharedStepRay& ray, const TapPixels& pixels, const RayState& state, double scale, double width,
                PixelScratch& scratch, RayRows* out) {
    const ProfileFitRequest& r = ray.request;
    ProfileParams p;
    p.v[kEdge] = state.edge;
    p.v[kLevel] = state.level;
    p.v[kContrast] = scale * r.contrast;
    p.v[kContrastSlope] = scale * r.heldContrastSlope;
    p.v[kSlope] = r.slope - (ray.slopeFollowsContrast ? (scale - 1.0) * r.heldContrastSlope : 0.0);
    const double widthFactor = r.width / ray.sharedWidth;
    p.v[kWidth] = width * widthFactor;
    const int n = static_cast<int>(ray.values.size());
    if (out != nullptr) {
        out->rows.assign(n, cv::Vec<double, 4>::all(0.0));
        out->residuals.assign(n, 0.0);
    }
    scratch.model.resize(pixels.ts.size());
    scratch.gradient.resize(pixels.ts.size());
    for (size_t u = 0; u < pixels.ts.size(); ++u) {
        scratch.model[u] = profileModel(p, pixels.ts[u], scratch.gradient[u].data());
    }
    double cost = 0.0;
    for (int i = 0; i < n; ++i) {
        const PixelTaps& tap = ray.taps[i];
        double model = 0.0;
        cv::Vec<double, 4> row = cv::Vec<double, 4>::all(0.0);
        for (int k = 0; k < 4; ++k) {
            const double* g = scratch.gradient[pixels.of[i][k]].data();
            const double f = scratch.model[pixels.of[i][k]];
            const double clipped = std::clamp(f, r.low, r.high);
            model += tap.w[k] * clipped;
            if (clipped == f) {
                const double byScale = r.contrast * g[kContrast] + r.heldContrastSlope * g[kContrastSlope] -
                                       (ray.slopeFollowsContrast ? r.heldContrastSlope * g[kSlope] : 0.0);
                row += tap.w[k] * cv::Vec<double, 4>(g[kEdge], g[kLevel], byScale, widthFactor * g[kWidth]);
            }
        }
        const double e = ray.values[i] - model;
        cost += e * e;
        if (out != nullptr) {
            out->rows[i] = row;
            out->residuals[i] = e;
        }
    }
    return cost;
}

}  // namespace

SharedStep fitSharedStep(const std::vector<SharedStepRay>& rays, double width) {
    SharedStep out;
    out.width = width;
    if (rays.empty()) {
        return out;
    }
    std::vector<RayState> states(rays.size());
    std::vector<TapPixels> pixels(rays.size());
    int samples = 0;
    for (size_t i = 0; i < rays.size(); ++i) {
        // Each ray's own edge and level first, at the height and width given.
        ProfileFitRequest own = rays[i].request;
        own.fitWidth = false;
        own.levelsOnly = false;
        const ProfileFit fit = fitProfile(rays[i].ts, rays[i].values, own, &rays[i].taps);
        if (!fit.ok) {
            return out;
        }
        states[i].edge = fit.params.v[kEdge];
        states[i].level = fit.params.v[kLevel];
        samples += static_cast<int>(rays[i].values.size());
        tapPixelsOf(rays[i].taps, pixels[i]);
    }
    PixelScratch scratch;
    // Every ray's rows at the state reached, kept from the evaluation that
    // took it: the next step and the final derivatives start from them.
    std::vector<RayRows> current(rays.size()), trialRows(rays.size());
    auto totalCost = [&](const std::vector<RayState>& s, double scale, double w, std::vector<RayRows>& rows) {
        double cost = 0.0;
        for (size_t i = 0; i < rays.size(); ++i) {
            cost += evaluate(rays[i], pixels[i], s[i], scale, w, scratch, &rows[i]);
        }
        return cost;
    };
    double scale = 1.0;
    double cost = totalCost(states, scale, out.width, current);
    cv::Matx22d reduced;
    bool converged = false;
    for (int iteration = 0; iteration < kMaxIterations && !converged; ++iteration) {
        // Gauss-Newton on all the rays at once, each ray's own two
        // unknowns eliminated (the Schur complement).
        reduced = cv::Matx22d::zeros();
        cv::Vec2d rhs(0.0, 0.0);
        std::vector<cv::Matx22d> localInverse(rays.size());
        std::vector<cv::Matx22d> cross(rays.size());
        std::vector<cv::Vec2d> localRhs(rays.size());
        for (size_t i = 0; i < rays.size(); ++i) {
            const std::vector<cv::Vec<double, 4>>& rows = current[i].rows;
            const std::vector<double>& residuals = current[i].residuals;
            cv::Matx22d hll = cv::Matx22d::zeros(), hlg = cv::Matx22d::zeros(), hgg = cv::Matx22d::zeros();
            cv::Vec2d bl(0.0, 0.0), bg(0.0, 0.0);
            for (size_t s = 0; s < rows.size(); ++s) {
                const cv::Vec2d l(rows[s][0], rows[s][1]), g(rows[s][2], rows[s][3]);
                hll += l * l.t();
                hlg += l * g.t();
                hgg += g * g.t();
                bl += residuals[s] * l;
                bg += residuals[s] * g;
            }
            bool invertible = true;
            localInverse[i] = hll.inv(cv::DECOMP_LU, &invertible);
            if (!invertible) {
                return out;
            }
            cross[i] = hlg;
            localRhs[i] = bl;
            reduced += hgg - hlg.t() * localInverse[i] * hlg;
            rhs += bg - hlg.t() * (localInverse[i] * bl);
        }
        cv::Vec2d step;
        if (!cv::solve(reduced, rhs, step, cv::DECOMP_LU)) {
            return out;
        }
        step[0] = std::clamp(step[0], -kMaxScaleStep, kMaxScaleStep);
        // Backtracking on the whole step: the clipping makes the model
        // only piecewise smooth.
        bool improved = false;
        for (double fraction = 1.0; fraction > 1.0 / 64.0 && !improved; fraction *= 0.5) {
            const double trialScale = scale + fraction * step[0];
            const double trialWidth = std::clamp(out.width + fraction * step[1], kMinWidth, kMaxWidth);
            std::vector<RayState> trial = states;
            for (size_t i = 0; i < rays.size(); ++i) {
                const cv::Vec2d local = localInverse[i] * (localRhs[i] - cross[i] * (fraction * step));
                trial[i].edge += local[0];
                trial[i].level += local[1];
            }
            const double trialCost = totalCost(trial, trialScale, trialWidth, trialRows);
            if (std::isfinite(trialCost) && trialCost <= cost) {
                converged = std::abs(trialScale - scale) < kConverged && std::abs(trialWidth - out.width) < kConverged;
                scale = trialScale;
                out.width = trialWidth;
                states.swap(trial);
                current.swap(trialRows);
                cost = trialCost;
                improved = true;
            }
        }
        if (!improved) {
            converged = true;
        }
    }
    // How each ray's edge follows the shared unknowns, at the solution.
    out.edgeByShared.resize(rays.size());
    for (size_t i = 0; i < rays.size(); ++i) {
        cv::Matx22d hll = cv::Matx22d::zeros(), hlg = cv::Matx22d::zeros();
        for (const cv::Vec<double, 4>& row : current[i].rows) {
            const cv::Vec2d l(row[0], row[1]), g(row[2], row[3]);
            hll += l * l.t();
            hlg += l * g.t();
        }
        bool invertible = true;
        const cv::Matx22d follow = -(hll.inv(cv::DECOMP_LU, &invertible) * hlg);
        out.edgeByShared[i] = invertible ? cv::Vec2d(follow(0, 0), follow(0, 1)) : cv::Vec2d(0.0, 0.0);
    }
    const int dof = samples - kLocal * static_cast<int>(rays.size()) - 2;
    bool invertible = true;
    const cv::Matx22d inverse = reduced.inv(cv::DECOMP_LU, &invertible);
    if (!invertible || dof <= 0 || !(scale > 0.0)) {
        return out;
    }
    out.scale = scale;
    out.covariance = inverse * (cost / dof);
    out.ok = std::isfinite(out.scale) && std::isfinite(out.width);
    return out;
}

}  // namespace calicenter::measure::detail

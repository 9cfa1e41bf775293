#include "measure/measure_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace calicenter::measure {

namespace detail {

namespace {

constexpr double kMinRadius = 2.0;
constexpr double kFarAway = 1e8;     // px; beyond this, coordinates lose their fractions
constexpr int kFirstPassRays = 256;  // enough to find the circle; the later passes are dense
constexpr int kDenseRays = 4096;
constexpr double kTightScale = 0.4;  // px of robust residual scale
// The first scan only has to find the circle, and the fits' consensus
// ignores stray peaks: its edges need stand only this far out of the
// derivative's noise. A step of 5 grey levels under noise 2 then shows on
// two rays in three, where kEdgeNoiseMultiple found a handful; noise alone
// gives a peak on about one ray in fifty.
constexpr double kFindingNoiseMultiple = 3.0;

// Neighbouring rays share pixels through the interpolation and the profile
// smoothing, so their edge samples are not independent: over this length of
// arc they move together. On a small circle the rays converge and the
// smoothing reaches across much of the disk, so they share more; below
// kSharedRadius px the variance grows as (kSharedRadius / r)^3. Both figures
// are measured on rendered frames: the arc against the scatter of repeated
// noise draws of one frame (1.3-1.8 px over the lab's conditions, so that
// what sigma covers is the noise and not a bias), the radius on noisy
// frames of radius 5 to 12 (reported against observed variance).
constexpr double kCorrelatedArc = 1.45;
constexpr double kSharedRadius = 4.9;
constexpr double kEllipseParameters = 2.0;  // an ellipse's beyond a circle's
// Edges of the other polarity on this share of the first scan's rays (five
// times what noise alone puts there) may be a tilted ring's other edge.
constexpr double kOtherEdgeShare = 0.1;
// On the first scan an ellipse is taken where it finds this many times the
// circle's edges near it: a circle fitted to a flattened outline follows
// part of it only.
constexpr double kEllipseSupport = 1.25;
// ... or where it finds no fewer edges and leaves residuals this many times
// smaller than the circle's: a circle bends round one arc of an ellipse cut
// by the frame or the band and leaves a scatter far beyond the edges' noise,
// while the ellipse holds both that arc and the rest of the outline within
// it. On a circle's own edges the ellipse's two more parameters take a few
// per cent off the scale, not half.
constexpr double kEllipseTighter = 2.0;
// The circle's scale and the edges' noise are each a MAD of a few hundred
// residuals: over 300 rays the noise read round the outline came out 0.91
// to 1.29 times the noise drawn (the tests'), the scale within about a tenth.
// The circle is judged against kEllipseTighter times the noise over this,
// so that a circle truly twice as loose as its noise passes it. On the lab's
// frames the circles of round outlines scattered at most 1.2 times their
// noise, and those the ellipse was taken over for its tighter scale 2.2
// times or more.
constexpr double kNoiseMargin = 1.33;
// Harmonics up to this order are looked for in what the fit leaves.
constexpr int kMisfitOrder = 4;
// The harmonics' chi-square over their number beyond which the edges hold a
// shape the model cannot follow (at 6 degrees, 3.7 is p = 0.001).
constexpr double kMisfitRatio = 3.7;
// A pattern this large (RMS, px, and as a share of the radius) is no longer
// a small correction to a right answer: the measurement is refused.
constexpr double kMaxPattern = 0.5;
constexpr double kMaxRelativePattern = 0.01;
// How many times smaller than the circle's pattern (RMS, px) the pattern an
// ellipse leaves of its own must be for the ellipse to be taken.
constexpr double kPatternGain = 2.0;
// ... and where the circle's pattern is itself beyond noise, how many times
// smaller the ellipse must leave it. An ellipse's pattern the ellipse takes
// nearly whole (on the lab's tilted and elliptic outlines it leaves under a
// twentieth); a step or line along one arc spreads its pattern over all the
// harmonics, and the ellipse takes the second's share (on the lab's clutter
// it left about half).
constexpr double kEllipticPatternGain = 4.0;

CircleMeasurement failure(std::string reason) {
    CircleMeasurement m;
    m.reason = std::move(reason);
    return m;
}

std::string percent(double fraction) {
    const double p = 100.0 * fraction;
    char text[32];
    std::snprintf(text, sizeof text, p < 1.0 && p > 0.0 ? "%.1f" : "%.0f", p);
    return text;
}

std::string pixels(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

std::string markProblem(const CircleMark& mark) {
    if (!std::isfinite(mark.x) || !std::isfinite(mark.y) || !std::isfinite(mark.radius)) {
        return "the mark is not a finite circle";
    }
    if (mark.radius < kMinRadius) {
        return "the marked radius (" + pixels(mark.radius) + " px) is below " + pixels(kMinRadius) + " px";
    }
    if (std::abs(mark.x) > kFarAway || std::abs(mark.y) > kFarAway || mark.radius > kFarAway) {
        return "the mark lies too far from the frame";
    }
    return {};
}

std::string optionsProblem(const RefineOptions& options) {
    if (!std::isfinite(options.band) || options.band < 0.0 || options.band >= 1.0 ||
        !std::isfinite(options.minBand) || options.minBand < 0.0 || !std::isfinite(options.minCoverage) ||
        options.minCoverage < 0.0 || options.minCoverage > 1.0) {
        return "the search band or the coverage asked for is out of range";
    }
    return {};
}

std::string noEdgeReason(const CircleMark& mark, const RefineOptions& options) {
    if (options.band * mark.radius >= options.minBand) {
        return "no edge found within " + percent(options.band) + " % of the marked radius";
    }
    return "no edge found within " + pixels(bandHalfWidth(mark, options)) + " px of the marked radius";
}

bool signAllowed(EdgePolarity polarity, int sign) {
    return polarity == EdgePolarity::Automatic || (polarity == EdgePolarity::DarkToBright) == (sign > 0);
}

// Two fits of opposite polarity around one centre, each well supported: the
// two edges of a ring.
bool formRing(const RobustFit& a, const RobustFit& b, CircleModel& ring) {
    if (!a.ok || !b.ok) {
        return false;
    }
    const double radius = std::max(a.model.radius[0], b.model.radius[0]);
    const double apart = cv::norm(a.model.centre - b.model.centre);
    const bool concentric = apart <= std::max(1.0, 0.05 * radius);
    const bool distinct = std::abs(a.model.radius[0] - b.model.radius[0]) >= 1.0;
    const bool bothStrong = std::min(a.support, b.support) >= 0.5 * std::max(a.support, b.support);
    if (!concentric || !distinct || !bothStrong) {
        return false;
    }
    const RobustFit& inner = a.model.radius[0] < b.model.radius[0] ? a : b;
    const RobustFit& outer = &inner == &a ? b : a;
    const double wi = inner.support, wo = outer.support;
    ring.centre = (inner.model.centre * wi + outer.model.centre * wo) * (1.0 / (wi + wo));
    ring.radius[0] = inner.model.radius[0];
    ring.radius[1] = outer.model.radius[0];
    ring.sign[0] = inner.model.sign[0];
    ring.sign[1] = outer.model.sign[0];
    ring.edges = 2;
    // A tilted ring's edges share one shape: the better supported
    // ellipse's, the joint fit later settling it.
    const RobustFit* shape = nullptr;
    for (const RobustFit* fit : {&a, &b}) {
        if (fit->model.elliptic && (shape == nullptr || fit->support > shape->support)) {
            shape = fit;
        }
    }
    if (shape != nullptr) {
        ring.elliptic = true;
        ring.ellipticity[0] = shape->model.ellipticity[0];
        ring.ellipticity[1] = shape->model.ellipticity[1];
    }
    return true;
}

struct Decision {
    bool ok = false;
    std::string reason;
    CircleModel model;
    double scale = 0.0;
    RobustFit fit;  // the chosen polarity's fit, when the model is one edge
};

// Below, with the ellipse's tests.
RobustFit withEllipse(const EdgeScan& scan, const RobustFit& circle, const CircleModel& start,
                      const CircleMark& mark, const RefineOptions& options);

int raysWithSign(const EdgeScan& scan, int sign) {
    int rays = 0, last = -1;
    for (const EdgeCandidate& c : scan.candidates) {
        if (c.sign == sign && c.ray != last) {
            ++rays;
            last = c.ray;
        }
    }
    return rays;
}

// Polarity and shape from the first, wide scan: each polarity fitted on its
// own (an ellipse where its edges hold one, so that a tilted ring's two
// edges are each found whole), then the one with more edges near its fit
// (the fit's own weights would be fooled by clutter), or both when they
// make a ring.
Decision decideModel(const EdgeScan& scan, const CircleMark& mark, const RefineOptions& options) {
    Decision d;
    RobustFit fits[2];
    const int signs[2] = {+1, -1};
    const int rays[2] = {raysWithSign(scan, signs[0]), raysWithSign(scan, signs[1])};
    // A fit's support counts rays with an edge of its polarity, so the
    // polarity with fewer rays is fitted second and only where its rays
    // could reach half the first's support: below that it makes no ring
    // with it (formRing) and never has more support.
    const int firstFitted = rays[1] > rays[0] ? 1 : 0;
    for (const int k : {firstFitted, 1 - firstFitted}) {
        const RobustFit& other = fits[1 - k];
        if (k != firstFitted && other.ok && 2 * rays[k] < other.support) {
            continue;
        }
        if (options.shape == CircleShape::Ring || signAllowed(options.polarity, signs[k])) {
            fits[k] = fitFromStarts(scan, signs[k], mark);
            if (options.outline != OutlineShape::Circle) {
                CircleModel start;
                start.centre = cv::Point2d(mark.x, mark.y);
                start.radius[0] = mark.radius;
                start.sign[0] = signs[k];
                fits[k] = withEllipse(scan, fits[k], start, mark, options);
            }
        }
    }
    CircleModel ring;
    if (options.shape != CircleShape::Disk && formRing(fits[0], fits[1], ring) &&
        signAllowed(options.polarity, ring.sign[1])) {
        d.ok = true;
        d.model = ring;
        d.scale = std::max(fits[0].scale, fits[1].scale);
        return d;
    }
    if (options.shape == CircleShape::Ring) {
        d.reason = "no ring: the band holds no two concentric edges of opposite polarity";
        return d;
    }
    const RobustFit* best = nullptr;
    for (const RobustFit& fit : fits) {
        if (fit.ok && (best == nullptr || fit.support > best->support)) {
            best = &fit;
        }
    }
    if (best == nullptr) {
        d.reason = "the edges found do not lie on a circle";
        return d;
    }
    d.ok = true;
    d.model = best->model;
    d.scale = best->scale;
    d.fit = *best;
    return d;
}

void fillCoverage(const EdgeScan& scan, const RobustFit& fit, CircleMeasurement& m) {
    std::vector<double> angles;
    int lastRay = -1;
    std::vector<int> rays;
    for (size_t i = 0; i < fit.used.size(); ++i) {
        if (fit.weights[i] > 0.0) {
            rays.push_back(scan.candidates[fit.used[i]].ray);
        }
    }
    std::sort(rays.begin(), rays.end());
    for (int ray : rays) {
        if (ray != lastRay) {
            angles.push_back(std::fmod(std::fmod(scan.firstAngle + ray * scan.angleStep, 2.0 * kPi) + 2.0 * kPi,
                                       2.0 * kPi));
            lastRay = ray;
        }
    }
    // Rounded so that a full set of rays reads as exactly 1.
    m.coverage = std::min(1.0, std::round(1e9 * angles.size() * scan.angleStep / (2.0 * kPi)) / 1e9);
    if (angles.empty()) {
        m.largestGap = 360.0;
        return;
    }
    std::sort(angles.begin(), angles.end());
    double gap = 2.0 * kPi - (angles.back() - angles.front());
    for (size_t i = 1; i < angles.size(); ++i) {
        gap = std::max(gap, angles[i] - angles[i - 1]);
    }
    m.largestGap = gap * 180.0 / kPi;
}

// The fit's edges moved along their rays, out from the centre, onto the
// circles offsets px from its own: a disk's onto offsets[0] from its edge,
// a ring's onto offsets[0] and offsets[1] from its mid-line.
void moveEdgesTo(EdgeScan& scan, RobustFit& fit, const double offsets[2]) {
    CircleModel& model = fit.model;
    const double from[2] = {model.radius[0], model.radius[1]};
    const double origin = model.edges == 2 ? 0.5 * (from[0] + from[1]) : from[0];
    for (int g = 0; g < model.edges; ++g) {
        model.radius[g] = origin + offsets[g];
    }
    for (const int index : fit.used) {
        EdgeCandidate& c = scan.candidates[index];
        const int g = model.edges == 2 && c.sign == model.sign[1] ? 1 : 0;
        const double reach = distance(c.point, model.centre);
        if (reach > 0.0) {
            c.point += (model.radius[g] - from[g]) / reach * (c.point - model.centre);
        }
    }
}

}  // namespace

// Neighbouring rays' samples move together (kCorrelatedArc, kSharedRadius):
// the factor by which the fit's covariance understates the truth's.
double sharedPixelInflation(const EdgeScan& scan, const CircleModel& model) {
    const double outerRadius = std::max(model.radius[0], model.radius[1]);
    const double spacing = scan.angleStep * outerRadius;
    return std::max(1.0, kCorrelatedArc / std::max(spacing, 1e-6)) *
           (1.0 + std::pow(kSharedRadius / outerRadius, 3.0));
}

namespace {

// The ellipse's semi-axes and direction with their standard errors, by the
// delta method from the covariance of (radius, e1, e2). radiusWeights: how
// the radius is made of the two edges' (1, 0 for the first edge, 0.5, 0.5 for
// a ring's mid-line).
EllipseAxes axesOf(const CircleModel& model, const cv::Matx66d& c, const double radiusWeights[2]) {
    EllipseAxes axes;
    const double radius = radiusWeights[0] * model.radius[0] + radiusWeights[1] * model.radius[1];
    double angle = 0.0;
    ellipseAxes(model, radius, axes.a, axes.b, angle);
    axes.angle = angle * 180.0 / kPi;
    const double e1 = model.ellipticity[0], e2 = model.ellipticity[1];
    const double e = std::max(std::hypot(e1, e2), 1e-12);
    // d(a, b, angle) / d(r0, r1, e1, e2), through e = |(e1, e2)|.
    const double daDr = 1.0 / std::sqrt(1.0 - e), dbDr = 1.0 / std::sqrt(1.0 + e);
    const double daDe = 0.5 * radius * std::pow(1.0 - e, -1.5), dbDe = -0.5 * radius * std::pow(1.0 + e, -1.5);
    const double gradients[3][4] = {
        {daDr * radiusWeights[0], daDr * radiusWeights[1], daDe * e1 / e, daDe * e2 / e},
        {dbDr * radiusWeights[0], dbDr * radiusWeights[1], dbDe * e1 / e, dbDe * e2 / e},
        {0.0, 0.0, -0.5 * e2 / (e * e), 0.5 * e1 / (e * e)},
    };
    const int index[4] = {2, 3, 4, 5};
    double variances[3] = {0.0, 0.0, 0.0};
    for (int q = 0; q < 3; ++q) {
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 4; ++k) {
                variances[q] += gradients[q][r] * c(index[r], index[k]) * gradients[q][k];
            }
        }
    }
    axes.sigmaA = std::sqrt(std::max(variances[0], 0.0));
    axes.sigmaB = std::sqrt(std::max(variances[1], 0.0));
    axes.sigmaAngle = std::sqrt(std::max(variances[2], 0.0)) * 180.0 / kPi;
    return axes;
}

// The kept residuals' weighted normal equations on each edge's constant
// (the radius') and the harmonics first..order of the angle round the
// outline (the first is the centre's): the regression both the ellipse's
// tests and the misfit test make.
template <int kOrder, int kFirst = 2>
struct HarmonicNormals {
    static constexpr int kTerms = 2 + 2 * (kOrder - kFirst + 1);
    cv::Matx<double, kTerms, kTerms> h = cv::Matx<double, kTerms, kTerms>::zeros();
    cv::Vec<double, kTerms> g = cv::Vec<double, kTerms>::all(0.0);
    int kept = 0;
};

template <int kOrder, int kFirst = 2>
HarmonicNormals<kOrder, kFirst> harmonicNormals(const EdgeScan& scan, const RobustFit& fit) {
    HarmonicNormals<kOrder, kFirst> out;
    constexpr int kTerms = HarmonicNormals<kOrder, kFirst>::kTerms;
    for (size_t i = 0; i < fit.used.size(); ++i) {
        const double w = fit.weights[i];
        if (w <= 0.0) {
            continue;
        }
        const EdgeCandidate& c = scan.candidates[fit.used[i]];
        const cv::Point2d d = c.point - fit.model.centre;
        // The harmonics from the direction's own cosine and sine by the
        // angle-addition recurrence: no trigonometric call per sample.
        const double reach = std::hypot(d.x, d.y);
        const double cos1 = reach > 0.0 ? d.x / reach : 1.0, sin1 = reach > 0.0 ? d.y / reach : 0.0;
        const bool second = fit.model.edges == 2 && c.sign == fit.model.sign[1];
        double row[kTerms] = {};
        row[second ? 1 : 0] = 1.0;
        double cosK = cos1, sinK = sin1;
        for (int k = 1; k <= kOrder; ++k) {
            if (k >= kFirst) {
                row[2 * (k - kFirst + 1)] = cosK;
                row[2 * (k - kFirst + 1) + 1] = sinK;
            }
            const double next = cosK * cos1 - sinK * sin1;
            sinK = sinK * cos1 + cosK * sin1;
            cosK = next;
        }
        const double wr = w * fit.residuals[i];
        for (int r = 0; r < kTerms; ++r) {
            const double wRow = w * row[r];
            out.g[r] += wr * row[r];
            for (int k = r; k < kTerms; ++k) {
                out.h(r, k) += wRow * row[k];
            }
        }
        ++out.kept;
    }
    for (int r = 0; r < kTerms; ++r) {
        for (int k = 0; k < r; ++k) {
            out.h(r, k) = out.h(k, r);
        }
    }
    if (fit.model.edges == 1) {
        out.h(1, 1) = 1.0;
    }
    return out;
}

// What the circle's residuals, on the samples it kept and with its weights,
// say of an ellipse: regressed on the second harmonic of the angle round it
// (what an ellipse adds to a circle) beside each edge's constant and the
// first harmonic (the centre's). The two coefficients' chi-square, the
// variance counted as the independent samples the correlation along the
// outline leaves, must pass log(samples) each: the Bayesian (MDL) penalty
// of the ellipse's two more parameters. Akaike's 2 each would call one true
// circle in eight an ellipse. Weighing by the circle's fit keeps clutter
// out: an ellipse fitted freely bends to take clutter in.
struct EllipseEvidence {
    // The test with the centre held where the circle put it: the one the
    // circle or ellipse decision makes.
    bool heldCentre = false;
    // ... and with the centre free to follow the harmonic. On a whole
    // outline the two agree; on an arc the frame cuts short the circle's
    // centre moves to take up part of an ellipse's pattern, which the first
    // test then no longer sees.
    bool freeCentre = false;
    // Where the linearised ellipse puts the centre and the radius (a ring's
    // mid-line's), from the circle's.
    cv::Point2d shift;
    double radiusShift = 0.0;
};

EllipseEvidence ellipseEvidence(const EdgeScan& scan, const RobustFit& circle, double inflation) {
    EllipseEvidence out;
    if (!circle.ok || circle.model.elliptic || !(circle.scale > 0.0)) {
        return out;
    }
    // Terms: the two edges' constants, the first harmonic, the second.
    const auto [h, g, kept] = harmonicNormals<2, 1>(scan, circle);
    if (kept < 8) {
        return out;
    }
    const double independent = std::max(2.0, kept / inflation);
    const double variance = circle.scale * circle.scale * inflation;
    // The second harmonic's chi-square from the normal equations' inverse.
    auto earned = [&](const cv::Vec2d& harmonic, const cv::Matx22d& block) {
        bool invertible = true;
        const cv::Matx22d information = block.inv(cv::DECOMP_CHOLESKY, &invertible);
        return invertible &&
               harmonic.dot(information * harmonic) / variance > kEllipseParameters * std::log(independent);
    };
    const int held[4] = {0, 1, 4, 5};
    cv::Matx44d heldNormals;
    cv::Vec4d heldRight;
    for (int r = 0; r < 4; ++r) {
        heldRight[r] = g[held[r]];
        for (int k = 0; k < 4; ++k) {
            heldNormals(r, k) = h(held[r], held[k]);
        }
    }
    bool invertible = true;
    const cv::Matx44d heldInverse = heldNormals.inv(cv::DECOMP_CHOLESKY, &invertible);
    if (invertible) {
        const cv::Vec4d beta = heldInverse * heldRight;
        out.heldCentre = earned({beta[2], beta[3]},
                                {heldInverse(2, 2), heldInverse(2, 3), heldInverse(3, 2), heldInverse(3, 3)});
    }
    const cv::Matx66d inverse = h.inv(cv::DECOMP_CHOLESKY, &invertible);
    if (invertible) {
        const cv::Vec6d beta = inverse * g;
        out.freeCentre = earned({beta[4], beta[5]}, {inverse(4, 4), inverse(4, 5), inverse(5, 4), inverse(5, 5)});
        out.shift = {beta[2], beta[3]};
        out.radiusShift = circle.model.edges == 2 ? 0.5 * (beta[0] + beta[1]) : beta[0];
    }
    return out;
}

// Whether the edges hold an ellipse rather than a circle, the centre held.
bool ellipseWins(const EdgeScan& scan, const RobustFit& circle, double inflation) {
    return ellipseEvidence(scan, circle, inflation).heldCentre;
}

struct Misfit {
    double chiSquare = 0.0;  // of the harmonics, in units of the residuals' variance (inflated)
    int degrees = 0;
    double amplitude = 0.0;         // RMS of the harmonics' pattern, px
    double secondAmplitude = 0.0;   // of the second harmonic alone, px
};

// What the model leaves round the outline: the kept residuals, with their
// weights, regressed on the harmonics 2..kMisfitOrder of the angle (the
// first is the centre's, the constant the radius'). Noise leaves a
// chi-square of about their number; a shape the model cannot follow
// (an ellipse taken for a circle, a dent, an edge that wanders) more.
Misfit misfitOf(const EdgeScan& scan, const RobustFit& fit, double inflation) {
    Misfit out;
    constexpr int kTerms = HarmonicNormals<kMisfitOrder>::kTerms;
    const auto [h, g, kept] = harmonicNormals<kMisfitOrder>(scan, fit);
    if (kept < 4 * kTerms || !(fit.scale > 0.0)) {
        return out;
    }
    bool invertible = true;
    const auto inverse = h.inv(cv::DECOMP_CHOLESKY, &invertible);
    if (!invertible) {
        return out;
    }
    const auto beta = inverse * g;
    constexpr int kHarmonics = kTerms - 2;
    cv::Matx<double, kHarmonics, kHarmonics> block;
    cv::Vec<double, kHarmonics> b;
    for (int r = 0; r < kHarmonics; ++r) {
        b[r] = beta[2 + r];
        for (int k = 0; k < kHarmonics; ++k) {
            block(r, k) = inverse(2 + r, 2 + k);
        }
    }
    const auto information = block.inv(cv::DECOMP_SVD);
    out.chiSquare = b.dot(information * b) / (fit.scale * fit.scale * inflation);
    out.degrees = kHarmonics;
    out.amplitude = std::sqrt(b.dot(b) / 2.0);
    out.secondAmplitude = std::hypot(b[0], b[1]);
    return out;
}

bool patterned(const Misfit& misfit) {
    return misfit.degrees > 0 && misfit.chiSquare > kMisfitRatio * misfit.degrees;
}

// Whether the ellipse leaves less than the circle: not where it leaves a
// pattern of its own not much smaller than the circle's, or where the
// circle's pattern is beyond noise and the ellipse takes only part of it:
// then the pattern is clutter the circle passed by and the ellipse bent
// towards, and the circle stays (the misfit test says what it leaves). The
// patterns are set side by side in pixels: each fit's chi-square is in
// units of its own scatter, and a circle on an ellipse's edges scatters by
// the very pattern it leaves, which would make its chi-square look small.
bool ellipseLeavesLess(const EdgeScan& scan, const RobustFit& circle, const RobustFit& ellipse) {
    const Misfit left = misfitOf(scan, ellipse, sharedPixelInflation(scan, ellipse.model));
    const Misfit circles = misfitOf(scan, circle, sharedPixelInflation(scan, circle.model));
    if (patterned(circles)) {
        return circles.amplitude > kEllipticPatternGain * left.amplitude;
    }
    return !patterned(left) || circles.amplitude > kPatternGain * left.amplitude;
}

// The ellipse is taken where the circle's residuals ask for it and it
// leaves less than the circle.
bool ellipseDeserved(const EdgeScan& scan, const RobustFit& circle, const RobustFit& ellipse) {
    return ellipseWins(scan, circle, sharedPixelInflation(scan, circle.model)) &&
           ellipseLeavesLess(scan, circle, ellipse);
}

// Whether the ellipse holds no fewer edges than the circle and leaves a
// scatter kEllipseTighter times smaller (both fitted to one scan).
bool ellipseTighter(const RobustFit& circle, const RobustFit& ellipse) {
    return ellipse.ok && ellipse.support >= circle.support && kEllipseTighter * ellipse.scale < circle.scale;
}

// The circle's fit, or the ellipse's where the edges hold one. An ellipse
// holds no edge on a ray without one of its polarity: where the circle
// already has so many of those rays, no ellipse can find a quarter more.
// An ellipse leaves at least the edges' own noise, and the smallest scale:
// where the circle scatters less than kEllipseTighter times that (with
// kNoiseMargin for the two estimates' own scatter), no ellipse can be
// kEllipseTighter times tighter; its residuals alone can ask for one.
// start: where an ellipse starts when the circle failed; one edge's
// ellipse also starts from its edges' own.
// Where the circle's residuals do not ask for an ellipse, one that comes
// beside the circle is not fitted to its end: beside it (returnsTo: no edge
// moved by 0.15 of the scale) it moves the scale by under a quarter and
// finds the edges the circle finds, neither twice as tight nor a quarter
// more, and the circle is kept either way.
RobustFit withEllipse(const EdgeScan& scan, const RobustFit& circle, const CircleModel& start,
                      const CircleMark& mark, const RefineOptions& options) {
    const bool forced = options.outline == OutlineShape::Ellipse;
    int edgeRays = 0;
    for (int g = 0; g < start.edges; ++g) {
        edgeRays += raysWithSign(scan, start.sign[g]);
    }
    const bool roomForMore = circle.support * kEllipseSupport < edgeRays;
    bool roomForTighter = false;
    if (circle.ok && circle.scale > kEllipseTighter * kMinScale) {
        const double spacing = scan.angleStep * circle.model.radius[circle.model.edges - 1];
        const int lag = static_cast<int>(std::ceil(kCorrelatedArc / std::max(spacing, 1e-6)));
        const double floor = std::max(kMinScale, noiseAlongOutline(scan, circle, lag));
        roomForTighter = circle.scale >= kEllipseTighter / kNoiseMargin * floor;
    }
    // A forced ellipse is fitted whatever the residuals say: they are not asked.
    const bool wins = !forced && circle.ok && ellipseWins(scan, circle, sharedPixelInflation(scan, circle.model));
    if (!forced && circle.ok && !roomForMore && !roomForTighter && !wins) {
        return circle;
    }
    const bool circleUnlessApart = !forced && circle.ok && !wins;
    RobustFit ellipse;
    if (start.edges == 1) {
        ellipse = fitEllipseFromStarts(scan, start.sign[0], circle, mark, circleUnlessApart);
    } else {
        CircleModel elliptic = circle.ok ? circle.model : start;
        elliptic.elliptic = true;
        const FittedModels round = {{circle.model, circle.scale}};
        ellipse = fitRobust(scan, elliptic, circleUnlessApart ? &round : nullptr);
    }
    if (ellipse.ok && (forced || !circle.ok || ellipse.support > kEllipseSupport * circle.support ||
                       ellipseTighter(circle, ellipse) || wins)) {
        return ellipse;
    }
    return circle;
}

CircleMeasurement measurementFrom(const EdgeScan& scan, const RobustFit& fit, const CircleMark& mark) {
    CircleMeasurement m;
    const CircleModel& model = fit.model;
    m.x = model.centre.x;
    m.y = model.centre.y;
    const bool ring = model.edges == 2;
    const int outer = ring ? 1 : 0;
    m.shape = ring ? CircleShape::Ring : CircleShape::Disk;
    m.polarity = model.sign[outer] > 0 ? EdgePolarity::DarkToBright : EdgePolarity::BrightToDark;
    const double inflation = sharedPixelInflation(scan, model);
    const cv::Matx66d c = fit.covariance * inflation;
    const double mid[2] = {ring ? 0.5 : 1.0, ring ? 0.5 : 0.0};
    if (model.elliptic) {
        m.outline = OutlineShape::Ellipse;
        m.ellipse = axesOf(model, c, mid);
        if (ring) {
            const double first[2] = {1.0, 0.0}, second[2] = {0.0, 1.0};
            m.innerEllipse = axesOf(model, c, first);
            m.outerEllipse = axesOf(model, c, second);
        }
    }
    // For an ellipse the radius is sqrt(a b) = r / (1 - e^2)^(1/4).
    const double e2 = model.elliptic ? model.ellipticity[0] * model.ellipticity[0] +
                                           model.ellipticity[1] * model.ellipticity[1]
                                     : 0.0;
    const double mean = std::pow(std::max(1.0 - e2, 1e-12), -0.25);
    if (ring) {
        m.innerRadius = model.radius[0] * mean;
        m.outerRadius = model.radius[1] * mean;
        m.radius = (m.innerRadius + m.outerRadius) / 2.0;
    } else {
        m.radius = model.radius[0] * mean;
    }
    m.sigmaX = std::sqrt(c(0, 0));
    m.sigmaY = std::sqrt(c(1, 1));
    m.covXY = c(0, 1);
    const double radiusVariance = ring ? (c(2, 2) + c(3, 3) + 2.0 * c(2, 3)) / 4.0 : c(2, 2);
    m.sigmaRadius = mean * std::sqrt(std::max(radiusVariance, 0.0));

    double sumSquares = 0.0;
    m.samples.reserve(fit.used.size());
    for (size_t i = 0; i < fit.used.size(); ++i) {
        const EdgeCandidate& candidate = scan.candidates[fit.used[i]];
        EdgeSample sample;
        sample.point = candidate.point;
        sample.strength = candidate.strength;
        sample.inlier = fit.weights[i] > 0.0;
        if (sample.inlier) {
            ++m.inliers;
            sumSquares += fit.residuals[i] * fit.residuals[i];
        }
        m.samples.push_back(sample);
    }
    m.edges = static_cast<int>(fit.used.size());
    m.rms = m.inliers > 0 ? std::sqrt(sumSquares / m.inliers) : 0.0;
    m.shift = distance(cv::Point2d(m.x, m.y), cv::Point2d(mark.x, mark.y));
    fillCoverage(scan, fit, m);
    return m;
}

// Another answer the edges hold as well, shift from the centre found and
// radiusShift from its radius, widens the covariance to hold it too, where
// it lies beyond the centre's sigma. Whether it did.
bool widenToHold(CircleMeasurement& m, cv::Point2d shift, double radiusShift) {
    if (std::hypot(shift.x, shift.y) <= std::max(m.sigmaX, m.sigmaY)) {
        return false;
    }
    m.sigmaX = std::hypot(m.sigmaX, shift.x);
    m.sigmaY = std::hypot(m.sigmaY, shift.y);
    m.covXY += shift.x * shift.y;
    m.sigmaRadius = std::hypot(m.sigmaRadius, radiusShift);
    return true;
}

bool allFinite(const CircleMeasurement& m) {
    for (double v : {m.x, m.y, m.radius, m.innerRadius, m.outerRadius, m.sigmaX, m.sigmaY, m.sigmaRadius, m.covXY,
                     m.rms, m.coverage, m.largestGap, m.shift, m.ideal.x, m.ideal.y, m.ideal.radius, m.ideal.sigmaX,
                     m.ideal.sigmaY, m.ideal.sigmaRadius, m.ideal.covXY}) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

}  // namespace

CircleMeasurement refineOnGrey(GreyFrame& grey, const CircleMark& mark, const RefineOptions& options,
                               CircleMark* firstFit) {
    std::string problem = markProblem(mark);
    if (problem.empty()) {
        problem = optionsProblem(options);
    }
    if (!problem.empty()) {
        return failure(problem);
    }
    const cv::Point2d centre(mark.x, mark.y);
    const double inFrame = circleFractionInFrame(grey.frameSize, centre, mark.radius);
    if (inFrame == 0.0) {
        return failure("the marked circle does not cross the frame");
    }
    if (inFrame < options.minCoverage) {
        return failure("only " + percent(inFrame) + " % of the marked circle lies inside the frame");
    }

    const double band = bandHalfWidth(mark, options);
    if (mark.radius < kDotRadius) {
        CircleMeasurement m = fitDot(grey, mark, options);
        if (!m.reason.empty()) {
            return m;
        }
        if (options.lens) {
            idealFromFrame(m, *options.lens);
        }
        if (m.shift > 1.25 * band || std::abs(m.radius - mark.radius) > 1.25 * band) {
            return failure("the dot found (radius " + pixels(m.radius) + " px, " + pixels(m.shift) +
                           " px from the mark) lies outside the search band");
        }
        if (!allFinite(m)) {
            return failure("the pixels near the mark do not determine a dot");
        }
        m.found = true;
        return m;
    }
    ScanRequest wide;
    wide.centre = centre;
    wide.inner = std::max(mark.radius - band, 1.0);
    wide.outer = mark.radius + band;
    wide.maxRays = kFirstPassRays;
    wide.coarse = band >= 10.0;
    wide.wideSmoothing = mark.radius >= kWideFromRadius;
    wide.noiseMultiple = kFindingNoiseMultiple;
    EdgeScan first = scanEdges(grey, wide);
    if (first.candidates.empty()) {
        return failure(noEdgeReason(mark, options));
    }
    // With a lens the rays run through the frame as stored and the fits are
    // made in the ideal image, where the circle is a circle again.
    const Lens* lens = options.lens ? &*options.lens : nullptr;
    const CircleMark start = lens != nullptr ? idealMark(mark, *lens) : mark;
    if (lens != nullptr) {
        undistortScan(first, *lens);
    }
    Decision decision = decideModel(first, start, options);
    if (!decision.ok) {
        return failure(decision.reason);
    }
    if (lens == nullptr && options.shape != CircleShape::Disk && decision.model.edges == 1 &&
        decision.model.elliptic && raysWithSign(first, -decision.model.sign[0]) >= kOtherEdgeShare * first.rays) {
        // A tilted ring's inner edge flattens out of a band drawn round the
        // mark, and its edges then make no ring. Looked at again along the
        // ellipse found, with the band as wide, both edges lie in it.
        const CircleModel& found = decision.model;
        const double e = std::hypot(found.ellipticity[0], found.ellipticity[1]);
        ScanRequest again = wide;
        again.centre = found.centre;
        again.inner = std::max(found.radius[0] - band, 1.0);
        again.outer = found.radius[0] + band;
        again.ellipticity[0] = found.ellipticity[0];
        again.ellipticity[1] = found.ellipticity[1];
        coverRegion(grey, reachOf(again.centre, again.outer / std::sqrt(std::max(1.0 - e, 1e-6))));
        const EdgeScan second = scanEdges(grey, again);
        Decision ring = decideModel(second, {found.centre.x, found.centre.y, found.radius[0]}, options);
        if (ring.ok && ring.model.edges == 2) {
            decision = std::move(ring);
            first = second;
        }
    }

    // Re-sampled from the circle found, with rays normal to its edge and a
    // band narrow enough to leave clutter out: this recovers arcs a poor
    // mark left outside the first band.
    CircleModel model = decision.model;
    double scale = decision.scale;
    if (options.outline != OutlineShape::Circle && !model.elliptic) {
        // An ellipse, when the first scan's edges hold one, leads the later
        // scans' band along itself, so that a tilted circle's far arcs are
        // in it. One edge's was weighed when its polarity was chosen.
        const RobustFit circle = decision.fit.ok ? decision.fit : fitRobust(first, model);
        const RobustFit chosen = model.edges == 2 ? withEllipse(first, circle, model, start, options) : circle;
        if (chosen.ok && chosen.model.elliptic) {
            model = chosen.model;
            scale = chosen.scale;
        }
    }
    if (firstFit != nullptr) {
        *firstFit = {model.centre.x, model.centre.y, (model.radius[0] + model.radius[model.edges - 1]) / 2.0};
    }
    RobustFit fit;
    EdgeScan scan;
    // A tight first fit goes straight to the last, narrowest scan.
    const int passes = scale <= kTightScale ? 1 : 2;
    for (int pass = 2 - passes; pass < 2; ++pass) {
        const double narrow = pass == 0 ? std::max(3.0, std::min(band, 6.0 * scale + 2.0)) : 0.0;
        const double halfWidth = narrow > 0.0 ? narrow : std::max(2.5, std::min(band, 3.0 * scale + 1.0));
        ScanRequest dense;
        dense.centre = model.centre;
        dense.inner = std::max(model.radius[0] - halfWidth, 1.0);
        dense.outer = model.radius[model.edges - 1] + halfWidth;
        dense.maxRays = kDenseRays;
        dense.wideSmoothing = model.radius[0] >= kWideFromRadius;
        dense.ellipticity[0] = model.elliptic ? model.ellipticity[0] : 0.0;
        dense.ellipticity[1] = model.elliptic ? model.ellipticity[1] : 0.0;
        // The middle scan only has to bring the circle within the last band.
        dense.angleStep = narrow > 0.0 ? 2.0 / std::max(model.radius[model.edges - 1], 1.0) : 0.0;
        if (lens != nullptr) {
            aimThroughLens(dense, model, halfWidth, *lens);
        }
        coverRegion(grey, reachOf(dense.centre, dense.outer));
        scan = scanEdges(grey, dense);
        if (lens != nullptr) {
            undistortScan(scan, *lens);
        }
        fit = fitRobust(scan, model);
        if (!fit.ok) {
            return failure("the edges found do not lie on a circle");
        }
        model = fit.model;
        scale = fit.scale;
    }
    // The last scan's edges, those the fit kept, freed of the pull of the
    // light, of clipping and of neighbouring steps (edge_fit.cpp says why),
    // and the circle fitted to them again. Through a lens the fit's edges
    // are in the ideal image, the profiles' pixels in the frame: they are
    // left as found.
    const EdgeCorrection corrected =
        lens != nullptr ? EdgeCorrection{}
                        : correctEdges(grey, scan, fit.used, fit.weights, fit.model, model.radius[0] >= kWideFromRadius);
    if (corrected.moved) {
        RobustFit relocated = fitRobust(scan, model);
        if (relocated.ok) {
            fit = std::move(relocated);
        }
    }
    // Edges another step beside them has pushed along their rays
    // (near_steps.cpp) are left out, and the circle fitted without them.
    if (lens == nullptr) {
        fit = withoutEdgesBesideSteps(grey, scan, fit, model.radius[0] >= kWideFromRadius);
    }
    const StrayArcFit restarted = withoutStrayArcs(scan, fit);
    fit = restarted.fit;
    // What the circle kept says of an ellipse, where the outline chose itself.
    EllipseEvidence evidence;
    if (options.outline == OutlineShape::Automatic) {
        // The last scan's edges decide; the ellipse is fitted only where the
        // circle's residuals ask for it. An ellipse already followed stays
        // where the circle scatters far more about these edges: on an arc
        // the frame cuts short, the circle's own scatter hides the pattern
        // its residuals would show.
        if (fit.model.elliptic) {
            CircleModel round = fit.model;
            round.elliptic = false;
            round.ellipticity[0] = round.ellipticity[1] = 0.0;
            RobustFit circle = fitRobust(scan, round);
            if (circle.ok && !ellipseDeserved(scan, circle, fit) && !ellipseTighter(circle, fit)) {
                fit = std::move(circle);
                evidence = ellipseEvidence(scan, fit, sharedPixelInflation(scan, fit.model));
            }
        } else {
            evidence = ellipseEvidence(scan, fit, sharedPixelInflation(scan, fit.model));
            if (evidence.heldCentre) {
                CircleModel elliptic = fit.model;
                elliptic.elliptic = true;
                RobustFit ellipse = fitRobust(scan, elliptic);
                // The circle's residuals asked already (evidence.heldCentre).
                if (ellipse.ok && ellipseLeavesLess(scan, fit, ellipse)) {
                    fit = std::move(ellipse);
                    evidence = {};
                }
            }
        }
    } else if (options.outline == OutlineShape::Ellipse && !fit.model.elliptic) {
        CircleModel elliptic = fit.model;
        elliptic.elliptic = true;
        RobustFit ellipse = fitRobust(scan, elliptic);
        if (!ellipse.ok) {
            return failure("the edges found do not determine an ellipse");
        }
        fit = std::move(ellipse);
    }

    // A second step concentric with the edge, or a narrow ring's two edges,
    // from the outline's pooled profile (concentric_steps.cpp): of a disk the
    // edge measured is the step nearer the mark, on every ray alike.
    // Of an outline the frame clips, the pooled profile is clipped too, and
    // no step the frame clips is taken for two (concentricSteps' clippedStep):
    // it is not pooled.
    const ConcentricSteps steps = lens != nullptr || corrected.clipped
                                      ? ConcentricSteps{}
                                      : concentricSteps(grey, fit.model, scan, fit.used, fit.weights);
    // Steps that cannot be told apart refuse the measurement, unless it is
    // refused for another reason below: a circle wrongly fitted smears its
    // pooled profile too, and that reason says more.
    double stepVariance = 0.0, stepOffset = 0.0;
    std::string stepWarning, stepRefusal;
    if (steps.present && fit.model.edges == 2) {
        if (!steps.separated || !(std::max(steps.sigmas[0], steps.sigmas[1]) <= kMaxStepSigma)) {
            stepRefusal = "the ring's two edges, " + pixels(steps.spacing) +
                          " px apart, are too close for the blur to tell apart";
        } else {
            moveEdgesTo(scan, fit, steps.edges);
            stepVariance = (steps.sigmas[0] * steps.sigmas[0] + steps.sigmas[1] * steps.sigmas[1]) / 4.0;
        }
    } else if (steps.present) {
        const int chosen = nearerStep(steps, fit.model.radius[0], mark.radius);
        if (!steps.separated || !(steps.sigmas[chosen] <= kMaxStepSigma)) {
            stepRefusal = "the edge is two steps " + pixels(steps.spacing) +
                          " px apart, too close for the blur to tell the marked one";
        } else {
            stepOffset = steps.edges[chosen];
            const double offsets[2] = {stepOffset, stepOffset};
            moveEdgesTo(scan, fit, offsets);
            fit.model.sign[0] = steps.contrasts[chosen] > 0.0 ? +1 : -1;
            stepVariance = steps.sigmas[chosen] * steps.sigmas[chosen];
            stepWarning = "a second edge " + pixels(steps.spacing) + " px " + (chosen == 1 ? "inside" : "outside") +
                          " the one measured, which lies nearer the mark";
        }
    }
    CircleMeasurement m = measurementFrom(scan, fit, mark);
    m.sigmaRadius = std::sqrt(m.sigmaRadius * m.sigmaRadius + stepVariance + corrected.radiusVariance);
    if (!stepWarning.empty()) {
        m.warnings.push_back(stepWarning);
    }
    if (corrected.centreVariance > 0.0) {
        m.sigmaX = std::sqrt(m.sigmaX * m.sigmaX + corrected.centreVariance);
        m.sigmaY = std::sqrt(m.sigmaY * m.sigmaY + corrected.centreVariance);
    }
    const cv::Point2d rival = restarted.rival;
    if (widenToHold(m, rival, restarted.rivalRadius)) {
        m.warnings.push_back("edges beside a gap in the outline fit as well on another circle " +
                             pixels(std::hypot(rival.x, rival.y)) + " px away; sigma widened to hold it");
    }
    // A circle kept whose residuals, with the centre free, hold an ellipse
    // (one its own test missed, or one that bent towards clutter): the edges
    // do not tell the two apart, and the answer is as uncertain as their
    // centres lie apart.
    if (evidence.freeCentre && widenToHold(m, evidence.shift, evidence.radiusShift)) {
        m.warnings.push_back("the edges fit nearly as well on an ellipse whose centre lies " +
                             pixels(std::hypot(evidence.shift.x, evidence.shift.y)) +
                             " px away; sigma widened to hold it");
    }
    if (lens != nullptr) {
        reportThroughLens(m, *lens, mark);
    }
    if (m.coverage < options.minCoverage) {
        return failure("edges cover only " + percent(m.coverage) + " % of the circle");
    }
    // The circle as found must lie in the band, not only the step chosen
    // on it: a step beside a wrong circle does not make it the marked one.
    const double slack = 1.25 * band;
    const double judged = std::abs(m.radius - stepOffset - mark.radius) > std::abs(m.radius - mark.radius)
                              ? m.radius - stepOffset
                              : m.radius;
    if (m.shift > slack || std::abs(judged - mark.radius) > slack + (m.outerRadius - m.innerRadius) / 2.0) {
        return failure("the circle found (radius " + pixels(judged) + " px, " + pixels(m.shift) +
                       " px from the mark) lies outside the search band");
    }
    if (!allFinite(m)) {
        return failure("the edges found do not determine a circle");
    }
    if (m.rms > std::max(kMaxScatter, kMaxRelativeScatter * m.radius)) {
        // Texture inside an object lines up on some circle too, loosely.
        return failure("the edges near the mark scatter " + pixels(m.rms) + " px about any circle");
    }
    // What the model cannot explain shows: a pattern in the residuals
    // widens the standard errors by how far it passes the noise, and says
    // so; a large one refuses.
    const Misfit misfit = misfitOf(scan, fit, sharedPixelInflation(scan, fit.model));
    if (patterned(misfit)) {
        const bool circle = !fit.model.elliptic;
        const std::string shape = circle ? "circle" : "ellipse";
        const bool elliptic = circle && misfit.secondAmplitude >= 0.8 * std::sqrt(2.0) * misfit.amplitude;
        std::string what = "the edges depart from the fitted " + shape + " by " + pixels(misfit.amplitude) +
                           " px (RMS) in a pattern round it";
        if (elliptic) {
            what = "the outline is elliptic by " + percent(misfit.secondAmplitude / m.radius) + " %";
        }
        if (misfit.amplitude > std::max(kMaxPattern, kMaxRelativePattern * m.radius)) {
            return failure(what);
        }
        const double widen = std::sqrt(misfit.chiSquare / misfit.degrees);
        m.sigmaX *= widen;
        m.sigmaY *= widen;
        m.covXY *= widen * widen;
        m.sigmaRadius *= widen;
        if (m.ideal.present) {
            m.ideal.sigmaX *= widen;
            m.ideal.sigmaY *= widen;
            m.ideal.covXY *= widen * widen;
            m.ideal.sigmaRadius *= widen;
        }
        for (EllipseAxes* axes : {&m.ellipse, &m.innerEllipse, &m.outerEllipse, &m.ideal.ellipse}) {
            axes->sigmaA *= widen;
            axes->sigmaB *= widen;
            axes->sigmaAngle *= widen;
        }
        char factor[32];
        std::snprintf(factor, sizeof factor, "%.1f", widen);
        m.warnings.push_back(what + "; sigma widened " + factor + " x");
    }
    if (!stepRefusal.empty()) {
        return failure(stepRefusal);
    }
    m.found = true;
    return m;
}

}  // namespace detail

CircleMeasurement refineCircle(const cv::Mat& frame, const CircleMark& mark, const RefineOptions& options) {
    using namespace detail;
    std::string problem = frameProblem(frame);
    if (problem.empty() && options.lens) {
        problem = lensProblem(*options.lens, frame.size());
    }
    if (!problem.empty()) {
        CircleMeasurement m;
        m.reason = problem;
        return m;
    }
    // Only the part of the frame the first scan reaches is made grey; the
    // later scans grow it where the circle found leads them.
    GreyFrame grey = greyRegion(frame, firstScanRegion(frame.size(), mark, options));
    CircleMeasurement m = refineOnGrey(grey, mark, options);
    checkChannels(frame, grey.noise, mark, options, m);
    return m;
}

}  // namespace calicenter::measure

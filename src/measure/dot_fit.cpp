#include "measure/measure_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace calicenter::measure::detail {

namespace {

// The pixel's own square, seen as a blur: its variance is 1/12 px^2, so no
// edge in a frame is sharper than this.
constexpr double kSharpest = 0.2886751345948129;
// Beyond this many blur widths from its centre the Gaussian's weight is below
// 1e-8 of its peak: the integral skips it.
constexpr double kGaussianReach = 6.0;
// Quadrature panels a blur width long; four Gauss-Legendre points each
// integrate the Gaussian factor to 1e-9.
constexpr double kPanelsPerBlur = 2.0;
constexpr double kNodes[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563, 0.8611363115940526};
constexpr double kWeights[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461, 0.3478548451374538};
// The mark's centre is off by up to a fifth of the radius and its radius by
// 15 %; the window holds the whole dot and its blur whatever the hand did.
constexpr double kWindowRadii = 1.45;
constexpr double kWindowMargin = 6.0;
constexpr int kMaxIterations = 60;
// The contrast must stand this many of its standard errors above zero, and
// the centre's standard error be under this fraction of the radius, for
// the pixels to carry a dot at all.
constexpr double kMinContrastSignificance = 8.0;
constexpr double kMaxCentreSigmaPerRadius = 0.25;
// A level's rounding (1/sqrt(12)): no integer frame's residuals are smaller.
// A floating-point frame keeps its own units (often 0-1), so its floor is
// the same share of the dot's contrast as an 8-bit level is of a full step.
constexpr double kRoundingNoise = 0.29;
constexpr double kFloatRoundingShare = kRoundingNoise / 255.0;
// The cost's fall, in the noise's variances, that admits added light:
// chi-square of its two degrees of freedom passes it once in 1e5 frames.
// Free, it trades with the centre as a free contrast slope does and widens
// sigma 2-4 times; at once in a thousand (13.8) one 2.5 px dot in the lab's
// hundred passed by chance and its free fit was 0.075 px off.
constexpr double kAddedLightChiSquare = 23.0;
// The weighted chi-square's standard deviations (one-sided, once in a
// thousand) beyond its mean of one at which the model no longer explains
// the pixels; and the chi-square (residuals twenty times the noise) beyond
// which they do not hold a dot at all. An elliptic dot's centre is still
// its centre: seen obliquely (axes 1 : 0.7) it is answered, widened; at 60
// degrees (1 : 0.5) its residuals are 14 times the noise, the widened fit no
// longer places it, and it is refused.
constexpr double kMisfitSignificance = 3.09;
constexpr double kMaxMisfit = 400.0;

std::string px(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// I0(x) exp(-x), x >= 0: Abramowitz and Stegun 9.8.1 and 9.8.2 (relative
// error below 2e-7), scaled so that large arguments do not overflow.
double scaledBesselI0(double x) {
    if (x < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return std::exp(-x) *
               (1.0 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813))))));
    }
    const double t = 3.75 / x;
    return (0.39894228 + t * (0.01328592 + t * (0.00225319 + t * (-0.00157565 + t * (0.00916281 +
           t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))))) / std::sqrt(x);
}

// The integrand of the blurred disk in polar form, at distance rho from the
// disk's centre: (rho / s^2) exp(-(rho^2 + d^2) / (2 s^2)) I0(rho d / s^2).
double integrand(double rho, double d, double s) {
    const double s2 = s * s;
    return rho / s2 * std::exp(-(rho - d) * (rho - d) / (2.0 * s2)) * scaledBesselI0(rho * d / s2);
}

}  // namespace

double blurredDisk(double d, double radius, double blur, double* byRadius) {
    if (byRadius != nullptr) {
        *byRadius = integrand(radius, d, blur);
    }
    const double from = std::max(0.0, d - kGaussianReach * blur);
    const double to = std::min(radius, d + kGaussianReach * blur);
    if (!(to > from)) {
        return d < radius ? 1.0 : 0.0;
    }
    const int panels = std::max(1, static_cast<int>(std::ceil((to - from) * kPanelsPerBlur / blur)));
    const double width = (to - from) / panels;
    double sum = 0.0;
    for (int p = 0; p < panels; ++p) {
        const double mid = from + (p + 0.5) * width;
        for (int k = 0; k < 4; ++k) {
            sum += kWeights[k] * integrand(mid + 0.5 * width * kNodes[k], d, blur);
        }
    }
    return std::min(1.0, sum * 0.5 * width);
}

namespace {

// I0(z), I1(z) / z and I2(z) / z^2, each times exp(-z), z >= 0: the disk's
// derivatives in closed form. Below 3.75 their power series (exact to
// rounding in 15 terms there, and free of I0 - 2 I1 / z's cancellation near
// 0), above it Abramowitz and Stegun 9.8.2 and 9.8.4 (relative error below
// 2.2e-7).
struct ScaledBessel {
    double i0, i1z, i2zz;
};

constexpr double kSeriesBelow = 3.75;

ScaledBessel scaledBessel(double z) {
    ScaledBessel b;
    if (z < kSeriesBelow) {
        const double q = 0.25 * z * z;
        double t0 = 1.0, t1 = 1.0, t2 = 0.5, s0 = 1.0, s1 = 1.0, s2 = 0.5;
        for (int k = 1; k < 40 && t0 > 1e-17 * s0; ++k) {
            t0 *= q / (double(k) * k);
            t1 *= q / (double(k) * (k + 1));
            t2 *= q / (double(k) * (k + 2));
            s0 += t0;
            s1 += t1;
            s2 += t2;
        }
        const double scale = std::exp(-z);
        b.i0 = s0 * scale;
        b.i1z = 0.5 * s1 * scale;
        b.i2zz = 0.25 * s2 * scale;
        return b;
    }
    const double t = kSeriesBelow / z;
    const double root = std::sqrt(z);
    b.i0 = scaledBesselI0(z);
    const double i1 = (0.39894228 + t * (-0.03988024 + t * (-0.00362018 + t * (0.00163801 + t * (-0.01031555 +
                       t * (0.02282967 + t * (-0.02895312 + t * (0.01787654 + t * -0.00420059)))))))) / root;
    b.i1z = i1 / z;
    b.i2zz = (b.i0 - 2.0 * b.i1z) / (z * z);
    return b;
}

// The blurred disk D at distance d, and what its gradient and derivatives
// are made of. With u the pixel's offset from the centre, grad D = Q u; the
// rest are D's and Q's derivatives by the radius (R) and the blur (s), and
// (dQ/dd) / d. In closed form from D = 1 - Marcum Q(d / s, R / s): dD/dR is
// the integrand at R, dD/dd = -(R / s^2) exp(-(d^2 + R^2) / (2 s^2)) I1(R d / s^2),
// and D depends on d / s and R / s only, so s dD/ds = -(d dD/dd + R dD/dR).
struct DiskTerms {
    double value = 0.0, byRadius = 0.0, byBlur = 0.0;
    double q = 0.0, qByDistanceOverD = 0.0, qByRadius = 0.0, qByBlur = 0.0;
};

DiskTerms diskTerms(double d, double radius, double blur, bool derivatives) {
    DiskTerms t;
    if (d - radius > kGaussianReach * blur) {
        return t;
    }
    const double s2 = blur * blur, r2 = radius * radius;
    t.value = blurredDisk(d, radius, blur, nullptr);
    const double z = radius * d / s2;
    const double gauss = std::exp(-(d - radius) * (d - radius) / (2.0 * s2));
    const ScaledBessel b = scaledBessel(z);
    t.q = -(r2 / (s2 * s2)) * gauss * b.i1z;
    if (!derivatives) {
        return t;
    }
    t.byRadius = (radius / s2) * gauss * b.i0;
    const double byDistance = t.q * d;
    t.byBlur = -(d * byDistance + radius * t.byRadius) / blur;
    t.qByDistanceOverD = -(r2 / (s2 * s2)) * gauss * (-b.i1z / s2 + (r2 / (s2 * s2)) * b.i2zz);
    t.qByRadius = -(t.byRadius + radius * t.q) / s2;
    t.qByBlur = -(2.0 * t.q + d * d * t.qByDistanceOverD + radius * t.qByRadius) / blur;
    return t;
}

struct Pixel {
    double x, y, value;
};

}  // namespace

double dotLevel(const DotParams& p, cv::Point2d origin, double x, double y, DotParams* row) {
    const double ux = x - p[kDotX], uy = y - p[kDotY];
    const double fx = x - origin.x, fy = y - origin.y;
    const double blur = p[kDotBlur], s2 = blur * blur;
    const DiskTerms t = diskTerms(std::hypot(ux, uy), p[kDotDiskRadius], blur, row != nullptr);
    // The light here, and the contrast's slope along the offset: the blur of
    // a disk whose contrast changes linearly is the blurred disk at the
    // local contrast plus s^2 times the slope along its gradient.
    const double light = 1.0 + p[kDotLightX] * fx + p[kDotLightY] * fy;
    const double lightAlong = p[kDotLightX] * ux + p[kDotLightY] * uy;
    const double c = p[kDotContrast];
    const double contrast = c * light, along = c * lightAlong;
    const double disk = light * t.value + s2 * lightAlong * t.q;
    if (row != nullptr) {
        DotParams& r = *row;
        const double gx = c * p[kDotLightX], gy = c * p[kDotLightY];
        r[kDotX] = -contrast * t.q * ux - s2 * (gx * t.q + along * t.qByDistanceOverD * ux);
        r[kDotY] = -contrast * t.q * uy - s2 * (gy * t.q + along * t.qByDistanceOverD * uy);
        r[kDotDiskRadius] = contrast * t.byRadius + s2 * along * t.qByRadius;
        r[kDotBlur] = contrast * t.byBlur + along * (2.0 * blur * t.q + s2 * t.qByBlur);
        r[kDotBackground] = light;
        r[kDotContrast] = disk;
        r[kDotLightX] = p[kDotBackground] * fx + c * (fx * t.value + s2 * ux * t.q);
        r[kDotLightY] = p[kDotBackground] * fy + c * (fy * t.value + s2 * uy * t.q);
        r[kDotAddedX] = fx;
        r[kDotAddedY] = fy;
    }
    return p[kDotBackground] * light + p[kDotAddedX] * fx + p[kDotAddedY] * fy + c * disk;
}

namespace {

// The noise the residuals are weighed against.
double noiseFloorOf(const GreyFrame& grey, double contrast) {
    const int depth = grey.source != nullptr ? grey.source->depth() : CV_8U;
    const bool floating = depth == CV_32F || depth == CV_64F || depth == CV_16F;
    return std::max(grey.noise, floating ? kFloatRoundingShare * std::abs(contrast) : kRoundingNoise);
}

CircleMeasurement refusal(std::string reason) {
    CircleMeasurement m;
    m.reason = std::move(reason);
    return m;
}

// The model at every pixel, clipped where the frame clips: a pixel at a
// clipping level says only that the scene reached it, and where the model
// goes beyond too they agree. A clipped prediction has no derivatives.
// Returns the sum of squared residuals; rows, when given, receive each
// pixel's derivatives (zero where clipped).
double evaluate(const std::vector<Pixel>& pixels, const DotParams& p, cv::Point2d origin, double low, double high,
                std::vector<DotParams>* rows, std::vector<double>* residuals) {
    double sum = 0.0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const Pixel& q = pixels[i];
        DotParams* row = rows != nullptr ? &(*rows)[i] : nullptr;
        const double level = dotLevel(p, origin, q.x, q.y, row);
        const double predicted = std::clamp(level, low, high);
        if (row != nullptr && predicted != level) {
            *row = DotParams::all(0.0);
        }
        const double e = q.value - predicted;
        if (residuals != nullptr) {
            (*residuals)[i] = e;
        }
        sum += e * e;
    }
    return sum;
}

}  // namespace

CircleMeasurement fitDot(GreyFrame& grey, const CircleMark& mark, const RefineOptions& options) {
    const double half = std::ceil(kWindowRadii * mark.radius + kWindowMargin);
    const cv::Rect wanted(static_cast<int>(std::floor(mark.x - half)), static_cast<int>(std::floor(mark.y - half)),
                          static_cast<int>(2 * half) + 2, static_cast<int>(2 * half) + 2);
    coverRegion(grey, wanted);
    const cv::Rect window = wanted & grey.region;
    if (window.width < 5 || window.height < 5) {
        return refusal("the dot's window lies outside the frame");
    }
    std::vector<Pixel> pixels;
    std::vector<double> border;
    for (int j = window.y; j < window.y + window.height; ++j) {
        const float* row = grey.pixels.ptr<float>(j - grey.region.y);
        for (int i = window.x; i < window.x + window.width; ++i) {
            const double v = row[i - grey.region.x];
            pixels.push_back({double(i), double(j), v});
            if (std::hypot(i - mark.x, j - mark.y) > half - 1.5) {
                border.push_back(v);
            }
        }
    }
    if (border.empty()) {
        return refusal("the dot's window lies outside the frame");
    }

    // Start: the background from the window's rim, the dot's centre from the
    // centroid of what stands out of it, its contrast from its strongest
    // pixels, the light even.
    const double background = medianOf(border);
    double sx = 0.0, sy = 0.0, sw = 0.0, sum = 0.0, peak = 0.0;
    for (const Pixel& q : pixels) {
        if (std::hypot(q.x - mark.x, q.y - mark.y) <= 1.25 * mark.radius + 1.0) {
            sum += q.value - background;
        }
    }
    const double sign = sum >= 0.0 ? 1.0 : -1.0;
    for (const Pixel& q : pixels) {
        const double w = std::max(0.0, sign * (q.value - background));
        if (std::hypot(q.x - mark.x, q.y - mark.y) <= 1.25 * mark.radius + 1.0) {
            sx += w * q.x;
            sy += w * q.y;
            sw += w;
            peak = std::max(peak, w);
        }
    }
    if (!(sw > 0.0)) {
        return refusal("no dot stands out of the background near the mark");
    }
    DotParams p = DotParams::all(0.0);
    p[kDotX] = sx / sw;
    p[kDotY] = sy / sw;
    p[kDotDiskRadius] = mark.radius;
    p[kDotBlur] = 1.0;
    p[kDotBackground] = background;
    p[kDotContrast] = sign * peak;
    // The light's slopes are taken about the start, near the dot's centre,
    // where they least trade with the levels.
    const cv::Point2d origin(p[kDotX], p[kDotY]);
    const double low = grey.clipLow, high = grey.clipHigh;

    const int n = static_cast<int>(pixels.size());
    std::vector<DotParams> rows(pixels.size());
    std::vector<double> residuals(pixels.size());
    using Normal = cv::Matx<double, kDotParams, kDotParams>;
    auto normalOf = [&](const DotParams& at, Normal& normal, DotParams& gradient) {
        const double cost = evaluate(pixels, at, origin, low, high, &rows, &residuals);
        normal = Normal::zeros();
        gradient = DotParams::all(0.0);
        for (int i = 0; i < n; ++i) {
            const DotParams& r = rows[i];
            const double e = residuals[i];
            for (int a = 0; a < kDotParams; ++a) {
                gradient[a] += r[a] * e;
                for (int b = 0; b <= a; ++b) {
                    normal(a, b) += r[a] * r[b];
                }
            }
        }
        for (int a = 0; a < kDotParams; ++a) {
            for (int b = a + 1; b < kDotParams; ++b) {
                normal(a, b) = normal(b, a);
            }
        }
        return cost;
    };
    // Levenberg-Marquardt from at; with added false the added light is held
    // at zero (its rows left out of the solve). Leaves the normal equations
    // at the result in normal and gradient, all ten parameters' alike.
    Normal normal;
    DotParams gradient;
    auto fit = [&](DotParams& at, bool added) {
        double lambda = 1e-3;
        double current = evaluate(pixels, at, origin, low, high, nullptr, nullptr);
        const int free = added ? kDotParams : kDotAddedX;
        for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
            normalOf(at, normal, gradient);
            bool improved = false;
            double step = 0.0;
            for (int attempt = 0; attempt < 10 && !improved; ++attempt) {
                Normal damped = Normal::eye();
                DotParams rhs = DotParams::all(0.0);
                for (int a = 0; a < free; ++a) {
                    rhs[a] = gradient[a];
                    for (int b = 0; b < free; ++b) {
                        damped(a, b) = normal(a, b);
                    }
                    damped(a, a) += lambda * std::max(normal(a, a), 1e-12);
                }
                DotParams delta;
                if (!solveCholesky(damped, rhs, delta)) {
                    lambda *= 10.0;
                    continue;
                }
                DotParams trial = at + delta;
                trial[kDotBlur] = std::max(trial[kDotBlur], kSharpest);
                if (!(trial[kDotDiskRadius] > 0.0) || !std::isfinite(trial[kDotX]) || !std::isfinite(trial[kDotY])) {
                    lambda *= 10.0;
                    continue;
                }
                const double cost = evaluate(pixels, trial, origin, low, high, nullptr, nullptr);
                if (cost <= current) {
                    step = std::hypot(std::hypot(delta[kDotX], delta[kDotY]),
                                      std::hypot(delta[kDotDiskRadius], delta[kDotBlur]));
                    at = trial;
                    current = cost;
                    lambda = std::max(lambda / 3.0, 1e-9);
                    improved = true;
                } else {
                    lambda *= 4.0;
                }
            }
            if (!improved || step < 1e-7) {
                break;
            }
        }
        return normalOf(at, normal, gradient);
    };
    double current = fit(p, false);
    // Light is mostly the scene's lighting, which multiplies background and
    // dot alike; held so, the light's slopes are read from the whole window's
    // background, while a free contrast slope would trade with the centre
    // through the dot's few pixels. Added light is let in where the residuals
    // ask for it: where the Gauss-Newton step with it free would lower the
    // cost by more than noise could.
    bool addedLight = false;
    {
        bool invertible = true;
        const Normal inverse = normal.inv(cv::DECOMP_CHOLESKY, &invertible);
        const double noise = noiseFloorOf(grey, p[kDotContrast]);
        const double lowered = invertible ? (gradient.t() * (inverse * gradient))[0] : 0.0;
        if (lowered > kAddedLightChiSquare * noise * noise) {
            DotParams added = p;
            const double cost = fit(added, true);
            addedLight = cost < current;
            if (addedLight) {
                p = added;
                current = cost;
            } else {
                current = normalOf(p, normal, gradient);
            }
        }
    }
    // Held, the added light has no share in the covariance.
    const int fitted = addedLight ? kDotParams : kDotAddedX;
    for (int a = fitted; a < kDotParams; ++a) {
        for (int b = 0; b < kDotParams; ++b) {
            normal(a, b) = normal(b, a) = a == b ? 1.0 : 0.0;
        }
    }

    // Pixels the model predicts clipped carry nothing but agreement.
    int informative = 0;
    for (const DotParams& r : rows) {
        informative += r[kDotBackground] != 0.0;
    }
    // The covariance of least squares, scaled by the residual: what the model
    // does not explain widens it as noise does.
    bool invertible = true;
    const Normal inverse = normal.inv(cv::DECOMP_CHOLESKY, &invertible);
    const double variance = current / std::max(1, informative - fitted);
    if (!invertible || !std::isfinite(variance)) {
        return refusal("the pixels near the mark do not determine a dot");
    }
    // What the model cannot explain: the residuals' chi-square against the
    // frame's noise, each pixel weighted by what it tells of the centre, so
    // that a misfit at the edge is not lost among the background's pixels.
    // Beyond what noise gives once in a thousand frames it widens the
    // covariance by as much, and says so; far beyond, the pixels are not a dot.
    const double noise = noiseFloorOf(grey, p[kDotContrast]);
    double weights = 0.0, squaredWeights = 0.0, weighted = 0.0;
    for (int i = 0; i < n; ++i) {
        const double w = rows[i][kDotX] * rows[i][kDotX] + rows[i][kDotY] * rows[i][kDotY];
        weights += w;
        squaredWeights += w * w;
        weighted += w * residuals[i] * residuals[i];
    }
    double scale = variance;
    std::string misfitWarning, notADot;
    if (weights > 0.0) {
        const double misfit = weighted / (weights * noise * noise);
        const double degrees = weights * weights / squaredWeights;
        notADot = "the pixels near the mark are not a blurred dot: about its edge they depart from one by " +
                  px(std::sqrt(misfit)) + " times the noise";
        if (misfit > kMaxMisfit) {
            return refusal(notADot);
        }
        if (misfit > 1.0 + kMisfitSignificance * std::sqrt(2.0 / degrees) && misfit * noise * noise > variance) {
            scale = misfit * noise * noise;
            misfitWarning = "the dot's pixels depart from a blurred disk by " + px(std::sqrt(misfit)) +
                            " times the noise about its edge; sigma widened " + px(std::sqrt(scale / variance)) + " x";
        }
    }
    Normal covariance = inverse * scale;
    const double radius = p[kDotDiskRadius], blur = p[kDotBlur], contrast = p[kDotContrast];
    const double sigmaContrast = std::sqrt(std::max(covariance(kDotContrast, kDotContrast), 0.0));
    // Where the misfit widened them, a dot the pixels no longer place is
    // refused for the misfit.
    const bool widened = !misfitWarning.empty();
    if (!(std::abs(contrast) > kMinContrastSignificance * sigmaContrast)) {
        if (widened) {
            return refusal(notADot);
        }
        if (informative < n) {
            return refusal("the dot is clipped too far: its contrast (" + px(std::abs(contrast)) +
                           " grey levels) is not known from the pixels the frame does not clip");
        }
        return refusal("the dot's contrast (" + px(std::abs(contrast)) + " grey levels) is lost in the noise");
    }
    CircleMeasurement m;
    m.x = p[kDotX];
    m.y = p[kDotY];
    m.radius = radius;
    m.sigmaX = std::sqrt(std::max(covariance(kDotX, kDotX), 0.0));
    m.sigmaY = std::sqrt(std::max(covariance(kDotY, kDotY), 0.0));
    m.covXY = covariance(kDotX, kDotY);
    m.sigmaRadius = std::sqrt(std::max(covariance(kDotDiskRadius, kDotDiskRadius), 0.0));
    if (!(std::max(m.sigmaX, m.sigmaY) < kMaxCentreSigmaPerRadius * radius)) {
        if (widened) {
            return refusal(notADot);
        }
        return refusal("the dot (radius " + px(radius) + " px, blurred over " + px(blur) +
                       " px) is too faint or too blurred for its pixels to place it");
    }
    m.shape = CircleShape::Disk;
    m.polarity = contrast > 0.0 ? EdgePolarity::BrightToDark : EdgePolarity::DarkToBright;
    if (options.polarity != EdgePolarity::Automatic && options.polarity != m.polarity) {
        return refusal("no dot of the polarity asked for near the mark");
    }
    if (options.shape == CircleShape::Ring) {
        return refusal("no ring: a dot this small is measured as a disk");
    }
    // The grey residual over the edge's steepest slope: the residual in px
    // that an edge fit would report.
    const double slope = std::abs(contrast) / (blur * std::sqrt(2.0 * kPi));
    m.rms = std::sqrt(current / std::max(1, informative)) / slope;
    m.pixelsFitted = informative;
    m.coverage = circleFractionInFrame(grey.frameSize, {m.x, m.y}, radius);
    m.largestGap = m.coverage >= 1.0 ? 0.0 : 360.0 * (1.0 - m.coverage);
    m.shift = distance({m.x, m.y}, {mark.x, mark.y});
    if (!misfitWarning.empty()) {
        m.warnings.push_back(misfitWarning);
    }
    return m;
}

}  // namespace calicenter::measure::detail

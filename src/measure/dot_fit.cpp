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
constexpr double kDifference = 1e-4;  // px, for the derivatives by the distance and the blur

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

struct Params {
    double v[6];  // cx, cy, radius, blur, background, contrast
};

struct Pixel {
    double x, y, value;
};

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

// The model's value at a pixel, without its derivatives: what the cost needs,
// at a fifth of the integrals.
double levelAt(const Pixel& q, const Params& p) {
    return p.v[4] + p.v[5] * blurredDisk(std::hypot(q.x - p.v[0], q.y - p.v[1]), p.v[2], p.v[3], nullptr);
}

// The model's value at a pixel and its derivatives by the six parameters.
double modelAt(const Pixel& q, const Params& p, double row[6]) {
    const double dx = q.x - p.v[0], dy = q.y - p.v[1];
    const double d = std::hypot(dx, dy);
    double byRadius = 0.0;
    const double level = blurredDisk(d, p.v[2], p.v[3], &byRadius);
    const double h = kDifference;
    const double byDistance =
        d > h ? (blurredDisk(d + h, p.v[2], p.v[3], nullptr) - blurredDisk(d - h, p.v[2], p.v[3], nullptr)) / (2 * h)
              : 0.0;
    const double byBlur =
        (blurredDisk(d, p.v[2], p.v[3] + h, nullptr) - blurredDisk(d, p.v[2], p.v[3] - h, nullptr)) / (2 * h);
    const double c = p.v[5];
    row[0] = d > h ? -c * byDistance * dx / d : 0.0;
    row[1] = d > h ? -c * byDistance * dy / d : 0.0;
    row[2] = c * byRadius;
    row[3] = c * byBlur;
    row[4] = 1.0;
    row[5] = level;
    return p.v[4] + c * level;
}

double sumOfSquares(const std::vector<Pixel>& pixels, const Params& p) {
    double sum = 0.0;
    for (const Pixel& q : pixels) {
        const double e = q.value - levelAt(q, p);
        sum += e * e;
    }
    return sum;
}

CircleMeasurement refusal(std::string reason) {
    CircleMeasurement m;
    m.reason = std::move(reason);
    return m;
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
    // centroid of what stands out of it, its contrast from its strongest pixels.
    Params p;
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
    p.v[0] = sx / sw;
    p.v[1] = sy / sw;
    p.v[2] = mark.radius;
    p.v[3] = 1.0;
    p.v[4] = background;
    p.v[5] = sign * peak;

    const int n = static_cast<int>(pixels.size());
    double lambda = 1e-3;
    double current = sumOfSquares(pixels, p);
    cv::Matx66d normal;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        normal = cv::Matx66d::zeros();
        cv::Vec6d gradient(0, 0, 0, 0, 0, 0);
        for (const Pixel& q : pixels) {
            double row[6];
            const double e = q.value - modelAt(q, p, row);
            for (int a = 0; a < 6; ++a) {
                gradient[a] += row[a] * e;
                for (int b = 0; b < 6; ++b) {
                    normal(a, b) += row[a] * row[b];
                }
            }
        }
        bool improved = false;
        double step = 0.0;
        for (int attempt = 0; attempt < 10 && !improved; ++attempt) {
            cv::Matx66d damped = normal;
            for (int a = 0; a < 6; ++a) {
                damped(a, a) += lambda * std::max(normal(a, a), 1e-12);
            }
            cv::Vec6d delta;
            if (!solveCholesky(damped, gradient, delta)) {
                lambda *= 10.0;
                continue;
            }
            Params trial = p;
            for (int a = 0; a < 6; ++a) {
                trial.v[a] += delta[a];
            }
            trial.v[3] = std::max(trial.v[3], kSharpest);
            if (!(trial.v[2] > 0.0) || !std::isfinite(trial.v[0]) || !std::isfinite(trial.v[1])) {
                lambda *= 10.0;
                continue;
            }
            const double cost = sumOfSquares(pixels, trial);
            if (cost <= current) {
                step = std::hypot(std::hypot(delta[0], delta[1]), std::hypot(delta[2], delta[3]));
                p = trial;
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

    // The covariance of least squares, scaled by the residual: what the model
    // does not explain widens it as noise does.
    bool invertible = true;
    const cv::Matx66d inverse = normal.inv(cv::DECOMP_CHOLESKY, &invertible);
    const double variance = current / std::max(1, n - 6);
    if (!invertible || !std::isfinite(variance)) {
        return refusal("the pixels near the mark do not determine a dot");
    }
    const cv::Matx66d covariance = inverse * variance;
    const double radius = p.v[2], blur = p.v[3], contrast = p.v[5];
    const double sigmaContrast = std::sqrt(std::max(covariance(5, 5), 0.0));
    if (!(std::abs(contrast) > kMinContrastSignificance * sigmaContrast)) {
        return refusal("the dot's contrast (" + px(std::abs(contrast)) + " grey levels) is lost in the noise");
    }
    CircleMeasurement m;
    m.x = p.v[0];
    m.y = p.v[1];
    m.radius = radius;
    m.sigmaX = std::sqrt(std::max(covariance(0, 0), 0.0));
    m.sigmaY = std::sqrt(std::max(covariance(1, 1), 0.0));
    m.covXY = covariance(0, 1);
    m.sigmaRadius = std::sqrt(std::max(covariance(2, 2), 0.0));
    if (!(std::max(m.sigmaX, m.sigmaY) < kMaxCentreSigmaPerRadius * radius)) {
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
    m.rms = std::sqrt(current / n) / slope;
    m.pixelsFitted = n;
    m.coverage = circleFractionInFrame(grey.frameSize, {m.x, m.y}, radius);
    m.largestGap = m.coverage >= 1.0 ? 0.0 : 360.0 * (1.0 - m.coverage);
    m.shift = distance({m.x, m.y}, {mark.x, mark.y});
    return m;
}

}  // namespace calicenter::measure::detail

#include "crlb.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Noise variance of one grey level, with the rounding to the frame's depth.
double noiseVariance(const SceneRecipe& s) {
    const double step = s.depth == CV_16U ? 1.0 / 257.0 : s.depth == CV_32F ? 0.0 : 1.0;
    return s.noiseSigma * s.noiseSigma + step * step / 12.0;
}

using Nudge = std::function<void(SceneRecipe&, double)>;

// The scene seen through the window around its circle (the circle's box
// widened by a measurement's search band and the blur's reach): the pixels
// the measurement looks at, and far fewer to render.
cv::Rect aroundTheCircle(const SceneRecipe& scene) {
    const SceneCircle& c = scene.circle;
    const double outer = c.radius + 0.5 * c.ringWidth;
    const double reach = outer + std::max(0.3 * c.radius, 3.0) + 4.0 * scene.blurSigma + 2.0;
    const cv::Rect box(cvFloor(c.x - reach), cvFloor(c.y - reach), cvCeil(2 * reach) + 1, cvCeil(2 * reach) + 1);
    return box & cv::Rect(cv::Point(0, 0), scene.size);
}

// The expected frame around the circle and its derivatives by every
// parameter, the centre's first.
struct Linearised {
    cv::Rect box;
    cv::Mat expected;
    std::vector<cv::Mat> derivatives;
    cv::Mat fisher;  // sum of products of the derivatives, before the noise
};

}  // namespace

double medianGaussianNorm(double varX, double varY, double covXY) {
    // Eigenvalues of the covariance; then P(|e|^2 <= t) is the mean over the
    // direction of 1 - exp(-t / (2 q(theta))), q the variance along theta.
    const double mean = 0.5 * (varX + varY);
    const double spread = std::sqrt(0.25 * (varX - varY) * (varX - varY) + covXY * covXY);
    const double a = mean + spread, b = std::max(0.0, mean - spread);
    if (a <= 0.0) {
        return 0.0;
    }
    auto probability = [&](double t) {
        constexpr int kSteps = 256;
        double sum = 0.0;
        for (int k = 0; k < kSteps; ++k) {
            const double theta = kPi * (k + 0.5) / kSteps;
            const double q = a * std::cos(theta) * std::cos(theta) + b * std::sin(theta) * std::sin(theta);
            sum += q > 0.0 ? 1.0 - std::exp(-t / (2.0 * q)) : 1.0;
        }
        return sum / kSteps;
    };
    double lo = 0.0, hi = 2.0 * 1.3863 * a + 1e-300;  // the median of a 1-D chi-square is below 0.46 a
    while (probability(hi) < 0.5) {
        hi *= 2.0;
    }
    for (int it = 0; it < 100; ++it) {
        const double mid = 0.5 * (lo + hi);
        (probability(mid) < 0.5 ? lo : hi) = mid;
    }
    return std::sqrt(0.5 * (lo + hi));
}

double closedFormCentreSigma(double radius, double contrast, double blurSigma, double noiseSigma) {
    const double s = std::sqrt(blurSigma * blurSigma + 1.0 / 12.0);
    return std::sqrt(2.0 * s * noiseSigma * noiseSigma / (std::sqrt(kPi) * contrast * contrast * radius));
}

namespace {

Linearised linearise(const SceneRecipe& whole) {
    Linearised lin;
    lin.box = aroundTheCircle(whole);
    const SceneRecipe scene = cropScene(whole, lin.box);
    // The geometry by central differences (the coverage is analytic and
    // smooth); the levels by one step, exact since the frame is linear in them.
    std::vector<Nudge> geometry = {
        [](SceneRecipe& s, double h) { s.circle.x += h; },
        [](SceneRecipe& s, double h) { s.circle.y += h; },
        [](SceneRecipe& s, double h) { s.circle.radius += h; },
    };
    if (scene.circle.ringWidth > 0.0) {
        geometry.push_back([](SceneRecipe& s, double h) { s.circle.ringWidth += h; });
    }
    if (scene.circle.axisRatio != 1.0) {
        // An ellipse's shape is unknown too: its axis ratio and direction,
        // nudged as a hundredth of a pixel would move its edge.
        const double scale = 1.0 / std::max(scene.circle.radius, 1.0);
        geometry.push_back([scale](SceneRecipe& s, double h) { s.circle.axisRatio += h * scale; });
        geometry.push_back([scale](SceneRecipe& s, double h) { s.circle.axisAngle += h * scale; });
    }
    std::vector<Nudge> levels = {
        [](SceneRecipe& s, double h) { s.circle.level += h; },
        [](SceneRecipe& s, double h) { s.background += h; },
    };
    if (scene.gradient[0] != 0.0 || scene.gradient[1] != 0.0) {
        // A gradient's steepness is unknown to the measurement, too.
        levels.push_back([](SceneRecipe& s, double h) { s.gradient[0] += h; });
        levels.push_back([](SceneRecipe& s, double h) { s.gradient[1] += h; });
    }
    if (scene.light[0] != 0.0 || scene.light[1] != 0.0) {
        // So is the light's, in units of 1e-4 per px, so that the geometry's
        // step of 0.01 stays small for it too.
        geometry.push_back([](SceneRecipe& s, double h) { s.light[0] += 1e-4 * h; });
        geometry.push_back([](SceneRecipe& s, double h) { s.light[1] += 1e-4 * h; });
    }

    SceneRecipe quiet = scene;
    quiet.noiseSigma = 0.0;
    auto rendered = [&](const Nudge& nudge, double h) {
        SceneRecipe moved = quiet;
        nudge(moved, h);
        return renderSceneExpected(moved);
    };
    std::vector<cv::Mat>& derivatives = lin.derivatives;
    const double h = 0.01;
    for (const Nudge& nudge : geometry) {
        cv::Mat d;
        cv::subtract(rendered(nudge, h), rendered(nudge, -h), d, cv::noArray(), CV_64F);
        derivatives.push_back(d / (2.0 * h));
    }
    const cv::Mat base = renderSceneExpected(quiet);
    for (const Nudge& nudge : levels) {
        cv::Mat d;
        cv::subtract(rendered(nudge, 1.0), base, d, cv::noArray(), CV_64F);
        derivatives.push_back(d);
    }
    // The frame's bound is the clipped model's: where the depth clips the
    // scene, a pixel says only that it is at least as bright as the level,
    // which the Gaussian information of its noise takes as saying nothing.
    // (A clipped disk's bound is so the information left in the part of
    // its step the frame shows; the unclipped scene's bound would ask for
    // precision the frame does not hold.)
    cv::Mat slope;
    clipExpected(quiet, base, lin.expected, slope);
    for (cv::Mat& d : derivatives) {
        d = d.mul(slope);
    }
    const int n = static_cast<int>(derivatives.size());
    lin.fisher.create(n, n, CV_64F);
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            lin.fisher.at<double>(i, j) = lin.fisher.at<double>(j, i) = derivatives[i].dot(derivatives[j]);
        }
    }
    return lin;
}

}  // namespace

CentreBound centreBound(const SceneRecipe& scene) {
    const Linearised lin = linearise(scene);
    cv::Mat covariance;
    cv::invert(lin.fisher / noiseVariance(scene), covariance, cv::DECOMP_SVD);
    CentreBound bound;
    bound.sigmaX = std::sqrt(covariance.at<double>(0, 0));
    bound.sigmaY = std::sqrt(covariance.at<double>(1, 1));
    bound.covXY = covariance.at<double>(0, 1);
    bound.medianError = medianGaussianNorm(covariance.at<double>(0, 0), covariance.at<double>(1, 1), bound.covXY);
    return bound;
}

cv::Point2d oracleCentreError(const SceneRecipe& scene, const cv::Mat& frame) {
    const Linearised lin = linearise(scene);
    cv::Mat grey = frame;
    if (frame.channels() == 3) {
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    } else if (frame.channels() == 4) {
        cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
    }
    cv::Mat levels;
    grey(lin.box).convertTo(levels, CV_64F, grey.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
    const cv::Mat residual = levels - lin.expected;
    const int n = lin.fisher.rows;
    cv::Mat gradient(n, 1, CV_64F);
    for (int k = 0; k < n; ++k) {
        gradient.at<double>(k) = lin.derivatives[k].dot(residual);
    }
    cv::Mat step;
    cv::solve(lin.fisher, gradient, step, cv::DECOMP_SVD);
    return {step.at<double>(0), step.at<double>(1)};
}

#pragma once

#include "scene.h"

// The Cramer-Rao lower bound on the centre of a scene's circle: what no
// unbiased measurement can beat, given the frame's noise.

struct CentreBound {
    double sigmaX = 0.0, sigmaY = 0.0, covXY = 0.0;  // per-coordinate bound, px
    // The median Euclidean error an unbiased estimator at the bound would
    // have (1.1774 x sigma for isotropic errors).
    double medianError = 0.0;
};

// Fisher information over the pixels around the circle (its box widened by
// 30 % of the radius and the blur's reach) for the centre, the
// radius (and a ring's width), the circle's level, the background and, when
// the scene has one, the illumination gradient, from the derivatives of the
// expected frame; the whole matrix is inverted. The noise is the scene's plus
// the rounding to its depth (1/12 of a step squared).
CentreBound centreBound(const SceneRecipe& scene);

// The closed form for a full, unoccluded disk with a Gaussian-blurred step
// edge of contrast C in white noise: var(cx) >= 2 s sigma^2 / (sqrt(pi) C^2 r)
// with s^2 = blur^2 + 1/12 (per coordinate, px).
double closedFormCentreSigma(double radius, double contrast, double blurSigma, double noiseSigma);

// The median of |e| for a zero-mean Gaussian e with the given 2 x 2 covariance.
double medianGaussianNorm(double varX, double varY, double covXY);

// The error of the centre that the maximum-likelihood fit of the scene's own
// model to the frame would make, linearised at the truth (one Gauss-Newton
// step from it, every nuisance parameter free): an estimator at the bound,
// to show that the bound is reached on these frames.
cv::Point2d oracleCentreError(const SceneRecipe& scene, const cv::Mat& frame);

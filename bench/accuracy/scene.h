#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <limits>
#include <vector>

// Frames of a circle whose centre and radius are known exactly, for the
// accuracy lab and the measuring tests. Pixel (i, j) covers
// [i - 0.5, i + 0.5] x [j - 0.5, j + 0.5], so its centre is at (i, j) as in
// OpenCV.

struct SceneCircle {
    double x = 0.0, y = 0.0;
    double radius = 0.0;
    double ringWidth = 0.0;  // 0: a filled disk; otherwise a ring from radius - width/2 to radius + width/2
    double level = 200.0;    // grey level inside (disk) or of the ring
    // An ellipse, as a circle seen at a tilt: radius is the semi-axis along
    // axisAngle (radians from +x towards +y), radius * axisRatio the other;
    // a ring's edges keep the ratio.
    double axisRatio = 1.0;
    double axisAngle = 0.0;
};

struct SceneLine {
    cv::Point2d a, b;
    double width = 2.0;
    double level = 0.0;
};

struct SceneRecipe {
    cv::Size size{640, 480};
    double background = 50.0;
    SceneCircle circle;                 // the one whose truth is known
    std::vector<SceneCircle> clutter;   // other disks, drawn over the circle
    std::vector<SceneLine> lines;       // drawn last (occluders, clutter)
    cv::Vec2d gradient{0.0, 0.0};       // illumination: grey levels per pixel in x and y, added
                                        // (zero at the frame's centre)
    // Light falling on the scene, multiplying every level before the blur:
    // 1 + light . (p - lightOrigin), its relative change per pixel. With a
    // gradient too, cropScene is exact only where the light is even.
    cv::Vec2d light{0.0, 0.0};
    cv::Point2d lightOrigin{0.0, 0.0};
    double blurSigma = 0.0;             // Gaussian optical blur, px
    // The blur is applied to the pixels' coverage, a sampled kernel on
    // sampled squares: at a blur under a pixel its step differs from a
    // lens's (the blur of the scene, then each pixel's square averaged) by
    // up to 4 % of the step near the edge. Painted and blurred on a grid
    // finer by this factor and averaged back, it is a lens's to within a
    // tenth of that (not through a lens).
    int supersample = 1;
    double noiseSigma = 0.0;            // Gaussian noise, grey levels
    std::uint64_t seed = 1;
    int depth = CV_8U;                  // CV_8U or CV_16U (levels scaled by 257); CV_32F unrounded
    int channels = 1;                   // 1, 3 or 4; colour gets a tint but the same grey
    // A lens of OpenCV's model: the circle (x, y, radius) lives in the ideal
    // image of cameraMatrix and every pixel of the frame sees it through the
    // distortion. No coefficients: no lens. Clutter and lines are drawn in
    // the frame as they are.
    cv::Matx33d cameraMatrix = cv::Matx33d::eye();
    std::vector<double> distortion;
    // Lateral colour on colour frames: the red channel's image of the circle
    // magnified by 1 + lateralColour about the frame's centre, the blue one's
    // by 1 - lateralColour, the green one's as it is; about lateralCentre
    // when it is finite (a window of a frame keeps its frame's).
    double lateralColour = 0.0;
    cv::Point2d lateralCentre{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
};

// The circle as the grey frame shows it, which a measurement should find:
// the circle itself; through a lens the distorted image of its ideal centre
// (and its ideal radius); under lateral colour the mean of the channels'
// circles weighted by their share of the grey step.
SceneCircle shownCircle(const SceneRecipe& recipe);

// An ideal point seen through the recipe's lens (the point itself without one).
cv::Point2d throughLens(const SceneRecipe& recipe, cv::Point2d ideal);

// Exact area coverage (analytic), then blur, gradient, noise, and rounding
// to the depth. Colour channels are the grey scaled by a warm tint whose
// BGR-to-grey weights sum to one, so cv::COLOR_BGR2GRAY gives the grey back
// (up to rounding); the alpha channel is opaque.
cv::Mat renderScene(const SceneRecipe& recipe);

// The fraction of the pixel centred at (px, py) that lies inside the circle
// of radius r centred at (cx, cy); exact.
double diskPixelCoverage(double cx, double cy, double r, double px, double py);

// The expected grey level of every pixel: coverage, blur and gradient, but
// neither noise nor rounding, as one float channel (what the Fisher
// information of the lab's bound is built from).
cv::Mat renderSceneExpected(const SceneRecipe& recipe);

// The expected grey levels (renderSceneExpected's) as the frame's depth
// clips them, each tinted channel of a colour frame at its own level, and
// how fast the clipped level follows the unclipped one at every pixel (1
// where nothing clips, 0 where every channel does). Float frames clip
// nothing. Lateral colour's channels are taken as one.
void clipExpected(const SceneRecipe& recipe, const cv::Mat& expected, cv::Mat& clipped, cv::Mat& slope);

// The same scene seen through a window of the frame, as a frame of its own:
// renderSceneExpected(cropScene(s, box)) is renderSceneExpected(s)(box).
SceneRecipe cropScene(const SceneRecipe& scene, const cv::Rect& box);

#pragma once

#include "measure/lens_model.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

// Measuring a circle from the frame's own edges, to a fraction of a pixel.
// Beside the module, never linked into it: the module reports the mark as
// given, this says where the circle in the image really is. Coordinates
// follow OpenCV's convention: the centre of pixel (i, j) is at (i, j).

namespace calicenter::measure {

enum class EdgePolarity { Automatic, DarkToBright, BrightToDark };  // seen from the centre outwards
enum class CircleShape { Automatic, Disk, Ring };
// The outline's shape: a circle, or the ellipse a circle seen at a tilt is.
enum class OutlineShape { Automatic, Circle, Ellipse };

struct CircleMark {
    double x = 0.0;
    double y = 0.0;
    double radius = 0.0;
};

struct RefineOptions {
    // Half-width of the search band around the marked radius, as a fraction
    // of it; never narrower than minBand pixels.
    double band = 0.30;
    double minBand = 3.0;
    // Less of the circumference than this covered by edges is no circle.
    double minCoverage = 0.25;
    EdgePolarity polarity = EdgePolarity::Automatic;
    CircleShape shape = CircleShape::Automatic;
    // Automatic: an ellipse where the edges hold one beyond their noise
    // (by a geometric AIC), else the circle.
    OutlineShape outline = OutlineShape::Automatic;
    // The camera's lens: edges are undistorted before the fit, and the
    // circle or ellipse is that of the ideal image (see CircleMeasurement::ideal).
    std::optional<Lens> lens;
};

// An ellipse's semi-axes, a >= b in px, and the direction of a in degrees
// from +x towards +y, in [0, 180); with their one-sigma standard errors.
struct EllipseAxes {
    double a = 0.0, b = 0.0, angle = 0.0;
    double sigmaA = 0.0, sigmaB = 0.0, sigmaAngle = 0.0;
};

// One edge sample: where a radial profile crossed the edge.
struct EdgeSample {
    cv::Point2d point;
    double strength = 0.0;  // magnitude of the profile's derivative there
    bool inlier = false;
};

struct CircleMeasurement {
    bool found = false;
    std::string reason;  // why nothing was found, in plain words; empty when found

    double x = 0.0, y = 0.0;
    double radius = 0.0;               // for a ring: the mid-line; for an ellipse sqrt(a b)
    double innerRadius = 0.0;          // rings only; 0 for a disk
    double outerRadius = 0.0;          // rings only; 0 for a disk
    CircleShape shape = CircleShape::Disk;
    EdgePolarity polarity = EdgePolarity::DarkToBright;  // of the (outer) edge
    // The circle's or the ellipse's: x, y and their sigmas are the chosen
    // shape's centre. Under perspective an ellipse's centre is not where
    // the circle's centre is seen.
    OutlineShape outline = OutlineShape::Circle;
    EllipseAxes ellipse;                        // outline == Ellipse: the (mid-line) ellipse
    EllipseAxes innerEllipse, outerEllipse;     // ... of a ring's two edges

    // One-sigma standard errors from the fit's covariance; covXY the x-y covariance.
    double sigmaX = 0.0, sigmaY = 0.0, sigmaRadius = 0.0, covXY = 0.0;
    double rms = 0.0;                  // RMS geometric residual of the inliers, px
    int edges = 0;                     // edge samples found
    int inliers = 0;
    double coverage = 0.0;             // fraction of the circumference covered by inliers, 0..1
    double largestGap = 0.0;           // largest angular gap between inliers, degrees
    double shift = 0.0;                // distance of the centre from the mark's, px

    std::vector<EdgeSample> samples;   // every sample the final fit saw

    // With a lens: the fit in the ideal (undistorted) image of the same
    // camera matrix. x, y above are where its centre appears in the frame,
    // their sigmas carried there through the distortion's Jacobian; radius,
    // innerRadius and outerRadius are the ideal image's. For an ellipse,
    // ellipse is the ideal image's ellipse, centred on ideal.x, ideal.y.
    struct Ideal {
        bool present = false;
        double x = 0.0, y = 0.0, radius = 0.0;
        double sigmaX = 0.0, sigmaY = 0.0, sigmaRadius = 0.0, covXY = 0.0;
        EllipseAxes ellipse;
    } ideal;
    // A dot too small for edge profiles is fitted whole, as a blurred disk
    // over the pixels of a window: how many pixels; 0 for an edge fit.
    int pixelsFitted = 0;
    // What the model could not explain and what was done about it (a sigma
    // widened, a combination made), or what the answer cannot vouch for, in
    // plain words; empty when the model explains the edges.
    std::vector<std::string> warnings;
};

// The circle nearest the mark. frame: 8- or 16-bit (or float), 1, 3 or 4
// channels; colour is made grey as the module makes it. Never throws for bad
// input: a non-finite mark, an empty or unsupported frame, a circle that does
// not cross the frame all give found == false with a reason. The work is
// bounded whatever the mark.
CircleMeasurement refineCircle(const cv::Mat& frame, const CircleMark& mark,
                               const RefineOptions& options = {});

struct FindOptions {
    double minRadius = 5.0;
    double maxRadius = 0.0;  // 0: half the frame's shorter side
    int maxCount = 5;
};

struct CircleProposal {
    CircleMark circle;                 // the proposal: a seed of the edge chains fitted once to the edges, before refinement
    double score = 0.0;                // edge support, 0..1: coverage / (1 + rms^2), rms in px
    CircleMeasurement refined;
};

// Circles proposed without a mark, each refined, duplicates merged, best
// first: by score on a grid of 0.02 (0.50 and 0.519 alike, 0.519 and 0.521
// not), among scores on one step by the refined circle's inliers, then by
// score, then by position.
std::vector<CircleProposal> findCircles(const cv::Mat& frame, const FindOptions& options = {});

// The circle through three points. False when they lie on a line, or so
// nearly that rounding would decide the centre: twice the triangle's area
// below a billionth of the square of its longer side from a, a test that
// holds at any scale of coordinates. Also false for points that are not finite.
bool circleThroughPoints(cv::Point2d a, cv::Point2d b, cv::Point2d c, CircleMark& circle);

}  // namespace calicenter::measure

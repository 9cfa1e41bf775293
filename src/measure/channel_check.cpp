#include "measure/measure_detail.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace calicenter::measure::detail {

namespace {

// The module's grey weights of blue, green and red (BGR2GRAY).
constexpr double kGreyWeight[3] = {0.114, 0.587, 0.299};
constexpr const char* kChannelName[3] = {"blue", "green", "red"};
// The band either side of the edges found, as the last dense pass has it.
constexpr double kHalfWidth = 2.5;
// Rays this many px apart along the edge: closer ones share their pixels
// (the grey fit widens its covariance for rays within about 2 px), so the
// channels' fits lose nothing by it and cost half as much.
constexpr double kRaySpacing = 2.0;
// Channels disagree when a pair's centres lie farther apart than their
// standard errors allow at 99.9 % (chi-square, two degrees of freedom).
constexpr double kChiSquare2At999 = 13.815510557964274;

struct ChannelFit {
    cv::Point2d centre;
    double radius[2] = {0.0, 0.0};
    cv::Matx22d covariance;
    double strength = 0.0;       // mean edge strength of the samples kept: the channel's step
    double strengthError = 0.0;  // its standard error
};

// The three channels of a region, scanned as a request aims: their rays and
// sampling positions are the same, each plane's peaks its own.
struct ChannelScans {
    cv::Point origin;  // the region's corner in the frame
    EdgeScan scans[3];
    MixedAnswers grey;  // the planes' derivatives summed as their grey is made
};

// A scan of the region's planes with its edges put where they lie in the
// frame, and through a lens in the ideal image, where the grey fit was made.
void intoFrame(EdgeScan& scan, cv::Point origin, const RefineOptions& options) {
    for (EdgeCandidate& candidate : scan.candidates) {
        candidate.point += cv::Point2d(origin);
    }
    if (options.lens) {
        undistortScan(scan, *options.lens);
    }
}

bool scanPlanes(const cv::Mat& frame, const ScanRequest& aimed, const RefineOptions& options, ChannelScans& out) {
    const cv::Rect region = reachOf(aimed.centre, aimed.outer) & cv::Rect(cv::Point(0, 0), frame.size());
    if (region.width < 4 || region.height < 4) {
        return false;
    }
    GreyFrame planes[3];
    channelRegions(frame, region, planes);
    for (const GreyFrame& plane : planes) {
        if (plane.clips) {
            // A clipped channel's derivative peaks lie where its clipping
            // puts them, which this plain fit does not undo (the grey fit
            // does): channels clipped apart would disagree for no lateral
            // colour.
            return false;
        }
    }
    out.origin = region.tl();
    ScanRequest request = aimed;
    request.centre -= cv::Point2d(out.origin);
    out.grey.weights = kGreyWeight;
    scanEdges(planes, 3, request, out.scans, &out.grey);
    for (EdgeScan& scan : out.scans) {
        intoFrame(scan, out.origin, options);
    }
    return true;
}

// The channels' grey (the module's weights), which is the grey frame the
// refinement measured, scanned as the channels were: no channel clips, so
// neither does their grey, their weighted sum. Its peaks pass the noise the
// refinement found in the grey frame about the circle.
EdgeScan greyScan(const ChannelScans& channels, double greyNoise, const RefineOptions& options) {
    EdgeScan scan = scanMix(channels.grey, greyNoise);
    intoFrame(scan, channels.origin, options);
    return scan;
}

bool fitChannel(const EdgeScan& scan, const CircleModel& model, ChannelFit& out) {
    const RobustFit fit = fitRobust(scan, model);
    if (!fit.ok) {
        return false;
    }
    out.centre = fit.model.centre;
    out.radius[0] = fit.model.radius[0];
    out.radius[1] = fit.model.radius[1];
    out.covariance = cv::Matx22d(fit.covariance(0, 0), fit.covariance(0, 1), fit.covariance(1, 0), fit.covariance(1, 1)) *
                     sharedPixelInflation(scan, fit.model);
    double sum = 0.0, squares = 0.0;
    int kept = 0;
    for (size_t i = 0; i < fit.used.size(); ++i) {
        if (fit.weights[i] > 0.0) {
            const double s = scan.candidates[fit.used[i]].strength;
            sum += s;
            squares += s * s;
            ++kept;
        }
    }
    if (kept < 2) {
        return false;
    }
    out.strength = sum / kept;
    out.strengthError = std::sqrt(std::max(0.0, squares / kept - out.strength * out.strength) / kept);
    return true;
}

std::string pixels(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", value);
    return text;
}

}  // namespace

void checkChannels(const cv::Mat& frame, double greyNoise, const CircleMark& mark, const RefineOptions& options,
                   CircleMeasurement& m) {
    // The channels are fitted with circles: an ellipse is left as the grey
    // fit found it.
    if (frame.channels() < 3 || !m.found || m.pixelsFitted > 0 || m.outline == OutlineShape::Ellipse) {
        return;
    }
    // The grey fit, in the image it was made in.
    CircleModel model;
    const bool ring = m.shape == CircleShape::Ring;
    model.centre = m.ideal.present ? cv::Point2d(m.ideal.x, m.ideal.y) : cv::Point2d(m.x, m.y);
    model.edges = ring ? 2 : 1;
    const int outerSign = m.polarity == EdgePolarity::DarkToBright ? +1 : -1;
    model.radius[0] = ring ? m.innerRadius : m.radius;
    model.radius[1] = ring ? m.outerRadius : 0.0;
    model.sign[model.edges - 1] = outerSign;
    if (ring) {
        model.sign[0] = -outerSign;
    }
    ScanRequest request;
    request.centre = model.centre;
    request.inner = std::max(model.radius[0] - kHalfWidth, 1.0);
    request.outer = model.radius[model.edges - 1] + kHalfWidth;
    request.maxRays = 4096;
    request.angleStep = kRaySpacing / std::max(model.radius[model.edges - 1], 1.0);
    request.wideSmoothing = model.radius[0] >= kWideFromRadius;
    if (options.lens) {
        aimThroughLens(request, model, kHalfWidth, *options.lens);
    }

    ChannelScans channels;
    if (!scanPlanes(frame, request, options, channels)) {
        return;
    }
    ChannelFit fits[3];
    for (int c = 0; c < 3; ++c) {
        if (!fitChannel(channels.scans[c], model, fits[c])) {
            return;
        }
    }

    double worst = 0.0, apart = 0.0;
    int pair[2] = {0, 0};
    for (int a = 0; a < 3; ++a) {
        for (int b = a + 1; b < 3; ++b) {
            const cv::Vec2d d(fits[a].centre.x - fits[b].centre.x, fits[a].centre.y - fits[b].centre.y);
            const cv::Matx22d sum = fits[a].covariance + fits[b].covariance;
            const double det = cv::determinant(sum);
            const double chi2 = det > 0.0 ? (d.t() * (sum.inv() * d))(0) : HUGE_VAL;
            if (chi2 > worst) {
                worst = chi2;
                apart = std::hypot(d[0], d[1]);
                pair[0] = a;
                pair[1] = b;
            }
        }
    }
    if (!(worst > kChiSquare2At999)) {
        return;
    }

    // The grey edge is the three channels' edges, each weighted by its share
    // of the grey step: where a derivative's centroid sees the grey edge, and
    // so where the grey frame shows the circle, is their weighted mean.
    double share[3], total = 0.0;
    for (int c = 0; c < 3; ++c) {
        share[c] = kGreyWeight[c] * fits[c].strength;
        total += share[c];
    }
    if (!(total > 0.0)) {
        return;
    }
    // The channels' edges are found as they stand; the grey fit's were freed
    // of a neighbouring or concentric step and of clipping (edge_fit.cpp,
    // concentric_steps.cpp), which move every channel's radius alike: a
    // ring's other edge beyond the band left the channels' mean a fifth of
    // a pixel short where the grey fit had it right. The grey frame fitted as the channels
    // are says by how much, and the mean radius is moved by it. The centre
    // is left as the channels have it: the two grey fits' rays differ, and
    // their difference there was noise that doubled the lab's errors.
    ChannelFit plain;
    if (!fitChannel(greyScan(channels, greyNoise, options), model, plain)) {
        return;
    }
    cv::Point2d centre(0.0, 0.0);
    double radius[2] = {model.radius[0] - plain.radius[0], model.radius[1] - plain.radius[1]};
    double sx = 0.0, sy = 0.0, sxy = 0.0;
    for (int c = 0; c < 3; ++c) {
        share[c] /= total;
        centre += share[c] * fits[c].centre;
        radius[0] += share[c] * fits[c].radius[0];
        radius[1] += share[c] * fits[c].radius[1];
        // The channels' noise may be shared: their errors are added as if
        // wholly correlated, which no sharing can exceed.
        sx += share[c] * std::sqrt(fits[c].covariance(0, 0));
        sy += share[c] * std::sqrt(fits[c].covariance(1, 1));
    }
    const cv::Matx22d& green = fits[1].covariance;
    const double rho = green(0, 0) > 0.0 && green(1, 1) > 0.0 ? green(0, 1) / std::sqrt(green(0, 0) * green(1, 1)) : 0.0;
    double varX = sx * sx, varY = sy * sy;
    sxy = rho * sx * sy;
    // The shares are measured too: their errors move the mean along the
    // channels' spread.
    for (int c = 0; c < 3; ++c) {
        const double shareError = share[c] * fits[c].strengthError / std::max(fits[c].strength, 1e-12);
        const cv::Point2d spread = fits[c].centre - centre;
        varX += shareError * shareError * spread.x * spread.x;
        varY += shareError * shareError * spread.y * spread.y;
    }

    if (ring) {
        m.innerRadius = radius[0];
        m.outerRadius = radius[1];
        m.radius = 0.5 * (radius[0] + radius[1]);
    } else {
        m.radius = radius[0];
    }
    m.x = centre.x;
    m.y = centre.y;
    m.sigmaX = std::sqrt(varX);
    m.sigmaY = std::sqrt(varY);
    m.covXY = sxy;
    if (m.ideal.present && options.lens) {
        m.ideal.sigmaRadius = m.sigmaRadius;
        centreIntoFrame(m, *options.lens);
    }
    m.shift = distance({m.x, m.y}, {mark.x, mark.y});
    m.warnings.push_back("the channels' edges disagree by " + pixels(apart) + " px (" + kChannelName[pair[0]] +
                         " against " + kChannelName[pair[1]] +
                         "); the centre is theirs weighted by each one's share of the grey edge");
}

}  // namespace calicenter::measure::detail

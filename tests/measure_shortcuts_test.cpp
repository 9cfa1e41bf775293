#include "measure/measure_detail.h"
#include "scene.h"
#include "support/case_name.h"
#include "support/clipped_ray.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

// The measurement's shortcuts against the plain ways they stand for: scans
// sharing their rays between images, the consensus deciding support from
// squared distances, the fits' Cholesky solve, a clipped profile's model
// taken once per shared pixel, fits not made again from starts beside a
// fit already made, and the scan's bound on what a derivative sample's peak
// can reach. Each must give what the plain way gives, to the bit
// where it claims to.

namespace {

namespace detail = calicenter::measure::detail;

// px: how near a fit made again from a start beside it must come back. On
// these frames they came back within 1e-6 px; the worst of the lab's, on a
// first scan's weak edges, within 0.032 px.
constexpr double kCameBack = 1e-4;

struct SharedScanCase {
    const char* what;
    double x, y;  // the circle's centre in a 320 x 240 frame
    bool coarse, wideSmoothing;
    double ellipticity;
};
CALICENTER_PRINT_CASE(SharedScanCase)

class SharedScan : public testing::TestWithParam<SharedScanCase> {};

// The case's scan: a band of 32 to 50 px about its centre.
detail::ScanRequest requestOf(const SharedScanCase& c) {
    detail::ScanRequest request;
    request.centre = {c.x, c.y};
    request.inner = 32.0;
    request.outer = 50.0;
    request.coarse = c.coarse;
    request.wideSmoothing = c.wideSmoothing;
    request.ellipticity[0] = c.ellipticity;
    return request;
}

// Three images with different steps and noise, scanned together, give each
// the candidates it gets alone: nothing of one image's peaks, largest
// answers or noise leaks into another's.
TEST_P(SharedScan, GivesEachImageItsOwnCandidates) {
    const SharedScanCase& c = GetParam();
    std::vector<detail::GreyFrame> planes;
    for (int k = 0; k < 3; ++k) {
        SceneRecipe scene;
        scene.size = {320, 240};
        scene.circle = {c.x + 0.3 * k, c.y - 0.2 * k, 40.0 + k, 0.0, 120.0 + 50.0 * k};
        scene.blurSigma = 1.0 + 0.2 * k;
        scene.noiseSigma = 2.0 + 3.0 * k;
        scene.seed = 7 + k;
        planes.push_back(detail::greyRegion(renderScene(scene), cv::Rect(20, 10, 280, 220)));
    }
    const detail::ScanRequest request = requestOf(c);
    detail::EdgeScan together[3];
    detail::scanEdges(planes.data(), 3, request, together);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(testing::Message() << "image " << k);
        const detail::EdgeScan alone = detail::scanEdges(planes[k], request);
        ASSERT_GT(alone.candidates.size(), 32u);
        EXPECT_EQ(together[k].rays, alone.rays);
        EXPECT_EQ(together[k].firstAngle, alone.firstAngle);
        EXPECT_EQ(together[k].angleStep, alone.angleStep);
        ASSERT_EQ(together[k].candidates.size(), alone.candidates.size());
        for (size_t i = 0; i < alone.candidates.size(); ++i) {
            const detail::EdgeCandidate &a = together[k].candidates[i], &b = alone.candidates[i];
            ASSERT_TRUE(a.ray == b.ray && a.sign == b.sign && a.point == b.point && a.strength == b.strength)
                << "candidate " << i;
        }
    }
}

// The images' weighted sum scanned from their kept derivatives gives what
// scanning that sum made an image gives: the same rays and candidates, the
// positions and strengths to the rounding of the sum's float pixels.
TEST_P(SharedScan, GivesTheWeightedSumWhatTheSumMadeAnImageGets) {
    const SharedScanCase& c = GetParam();
    // px, and grey levels per px of the strengths: on these frames the two
    // agreed within 2e-6 (the sum's float pixels round to 1e-5 of a level),
    // far below any edge's noise.
    constexpr double kRounding = 1e-4;
    const double weights[3] = {0.114, 0.587, 0.299};
    std::vector<detail::GreyFrame> planes;
    for (int k = 0; k < 3; ++k) {
        SceneRecipe scene;
        scene.size = {320, 240};
        scene.circle = {c.x + 0.4 * k, c.y - 0.3 * k, 40.0 + 0.5 * k, 0.0, 120.0 + 50.0 * k};
        scene.blurSigma = 1.0 + 0.2 * k;
        scene.noiseSigma = 2.0 + k;
        scene.seed = 11 + k;
        planes.push_back(detail::greyRegion(renderScene(scene), cv::Rect(20, 10, 280, 220)));
    }
    cv::Mat sum(planes[0].pixels.size(), CV_32FC1, cv::Scalar(0.0));
    for (int k = 0; k < 3; ++k) {
        cv::scaleAdd(planes[k].pixels, weights[k], sum, sum);
    }
    detail::GreyFrame made = detail::greyRegion(sum, cv::Rect(cv::Point(0, 0), sum.size()));
    made.region = planes[0].region;
    made.frameSize = planes[0].frameSize;
    const detail::ScanRequest request = requestOf(c);
    detail::EdgeScan own[3];
    detail::MixedAnswers mix;
    mix.weights = weights;
    detail::scanEdges(planes.data(), 3, request, own, &mix);
    const detail::EdgeScan mixed = detail::scanMix(mix, made.noise);
    const detail::EdgeScan alone = detail::scanEdges(made, request);
    ASSERT_GT(alone.candidates.size(), 32u);
    EXPECT_EQ(mixed.rays, alone.rays);
    EXPECT_EQ(mixed.firstAngle, alone.firstAngle);
    EXPECT_EQ(mixed.angleStep, alone.angleStep);
    ASSERT_EQ(mixed.candidates.size(), alone.candidates.size());
    for (size_t i = 0; i < alone.candidates.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "candidate " << i);
        const detail::EdgeCandidate &a = mixed.candidates[i], &b = alone.candidates[i];
        EXPECT_EQ(a.ray, b.ray);
        EXPECT_EQ(a.sign, b.sign);
        EXPECT_NEAR(a.point.x, b.point.x, kRounding);
        EXPECT_NEAR(a.point.y, b.point.y, kRounding);
        EXPECT_NEAR(a.strength, b.strength, kRounding);
    }
    // The images' own scans are what they get without the sum kept.
    detail::EdgeScan plain[3];
    detail::scanEdges(planes.data(), 3, request, plain);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(testing::Message() << "image " << k);
        ASSERT_EQ(own[k].candidates.size(), plain[k].candidates.size());
        for (size_t i = 0; i < plain[k].candidates.size(); ++i) {
            EXPECT_EQ(own[k].candidates[i].point, plain[k].candidates[i].point) << "candidate " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scans, SharedScan,
    testing::Values(SharedScanCase{"fine", 160.2, 120.7, false, false, 0.0},
                    SharedScanCase{"coarse wide", 160.2, 120.7, true, true, 0.0},
                    SharedScanCase{"elliptic band", 158.9, 121.3, false, true, 0.15},
                    SharedScanCase{"cut by the region", 40.5, 60.4, false, false, 0.0}),
    CaseName());

// A ray's samples taken two at a time give what sampleBilinear gives one by
// one, to the bit: rays of every direction, odd and even counts, starting
// off the image (held at its first row and column) and running past its
// last ones (read from the last pixel pair), on a float image whose values
// have fractions, so that the differences' precision shows.
TEST(RayTaps, SampleAsBilinearPixelsDo) {
    cv::Mat pixels(47, 61, CV_32FC1);
    cv::RNG rng(0x7a95);
    rng.fill(pixels, cv::RNG::UNIFORM, -300.0, 300.0);
    pixels *= 1.0 / 3.0;
    const cv::Mat inside = pixels(cv::Rect(3, 2, 50, 40));
    for (const cv::Mat& image : {pixels, inside}) {
        detail::RayTaps taps(image);
        for (int k = 0; k < 24; ++k) {
            const double angle = 0.2618 * k + 0.01;
            const cv::Point2d dir(std::cos(angle), std::sin(angle));
            const double x0 = 25.3 + 0.17 * k, y0 = 20.6 - 0.11 * k, t0 = -3.25 + 0.5 * (k % 3);
            for (const double step : {0.5, 1.0}) {
                const int n = 41 + k % 2 + static_cast<int>(20 / step);
                SCOPED_TRACE(testing::Message() << "ray " << k << ", step " << step << ", " << n << " samples");
                taps.along(x0, y0, dir, t0, step, n);
                ASSERT_EQ(taps.size(), n);
                std::vector<double> values(n);
                taps.sample(image.ptr<float>(), values.data());
                for (int i = 0; i < n; ++i) {
                    const double t = t0 + i * step;
                    const double x = std::max(0.0, x0 + t * dir.x), y = std::max(0.0, y0 + t * dir.y);
                    const double expected = detail::sampleBilinear(image, x, y);
                    ASSERT_EQ(std::memcmp(&values[i], &expected, sizeof expected), 0)
                        << "sample " << i << " at " << x << ", " << y << ": " << values[i] << " against " << expected;
                }
            }
        }
    }
}

struct ChannelCase {
    const char* what;
    int type;
    int width;       // odd widths leave pixels past the last whole vector
    double low, high;  // the range the pixels are drawn from
};
CALICENTER_PRINT_CASE(ChannelCase)

class ChannelRegions : public testing::TestWithParam<ChannelCase> {};

// The channels made grey in one pass give what splitting the region and
// making each plane grey gives, to the bit: pixels, noise and clipping, in
// regions cut by the frame's border too.
TEST_P(ChannelRegions, GiveWhatEachSplitPlaneGives) {
    const ChannelCase& c = GetParam();
    cv::Mat frame(37, c.width, c.type);
    cv::RNG rng(0xc0105);
    rng.fill(frame, cv::RNG::UNIFORM, c.low, c.high);
    if (frame.depth() == CV_32F) {
        frame.at<cv::Vec3f>(5, 7)[1] = std::numeric_limits<float>::quiet_NaN();
    }
    // A smooth step through the first channel, so that the noise is not all.
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols / 2; ++x) {
            uchar* pixel = frame.ptr(y) + x * frame.elemSize();
            if (frame.depth() == CV_8U) {
                pixel[0] = static_cast<uchar>(pixel[0] / 2);
            } else if (frame.depth() == CV_16U) {
                reinterpret_cast<ushort*>(pixel)[0] /= 2;
            }
        }
    }
    for (const cv::Rect region : {cv::Rect(0, 0, c.width, 37), cv::Rect(3, 2, c.width - 5, 30),
                                  cv::Rect(-4, 20, 20, 40), cv::Rect(c.width - 2, 0, 5, 37)}) {
        SCOPED_TRACE(testing::Message() << "region " << region);
        const cv::Rect inside = region & cv::Rect(cv::Point(0, 0), frame.size());
        std::vector<cv::Mat> planes;
        cv::split(frame(inside), planes);
        detail::GreyFrame channels[3];
        detail::channelRegions(frame, region, channels);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "channel " << k);
            const detail::GreyFrame plain = detail::greyRegion(planes[k], cv::Rect(cv::Point(0, 0), inside.size()));
            const detail::GreyFrame& one = channels[k];
            EXPECT_EQ(one.region, plain.region);
            EXPECT_EQ(one.frameSize, plain.frameSize);
            EXPECT_EQ(one.noise, plain.noise);
            EXPECT_EQ(one.clipLow, plain.clipLow);
            EXPECT_EQ(one.clipHigh, plain.clipHigh);
            EXPECT_EQ(one.clips, plain.clips);
            ASSERT_EQ(one.pixels.type(), CV_32FC1);
            ASSERT_EQ(one.pixels.size(), plain.pixels.size());
            for (int y = 0; y < plain.pixels.rows; ++y) {
                ASSERT_EQ(std::memcmp(one.pixels.ptr(y), plain.pixels.ptr(y), plain.pixels.cols * sizeof(float)), 0)
                    << "row " << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ChannelRegions,
    testing::Values(ChannelCase{"8 bit colour", CV_8UC3, 53, 0.0, 256.0},
                    ChannelCase{"8 bit colour unclipped", CV_8UC3, 64, 1.0, 255.0},
                    ChannelCase{"8 bit with alpha", CV_8UC4, 45, 0.0, 256.0},
                    // Wide enough that the noise probes every second, third pixel.
                    ChannelCase{"8 bit colour probed apart", CV_8UC3, 461, 0.0, 256.0},
                    ChannelCase{"8 bit with alpha probed apart", CV_8UC4, 1501, 0.0, 256.0},
                    ChannelCase{"16 bit colour", CV_16UC3, 41, 0.0, 65536.0},
                    ChannelCase{"16 bit colour unclipped", CV_16UC3, 33, 100.0, 60000.0},
                    ChannelCase{"float colour", CV_32FC3, 29, -5.0, 300.0}),
    CaseName());

// The cut of a colour frame's grey where its first channel clips, the plain
// way: the planes split, the channels' extremes and masks as whole images.
void clipWithChannelsPlainly(const cv::Mat& region, detail::GreyFrame& grey) {
    std::vector<cv::Mat> planes;
    cv::split(region, planes);
    cv::Mat brightest, darkest;
    cv::max(cv::max(planes[0], planes[1]), planes[2], brightest);
    cv::min(cv::min(planes[0], planes[1]), planes[2], darkest);
    const double range = grey.clipHigh - grey.clipLow;
    double level = 0.0, unused = 0.0;
    const cv::Mat high = brightest >= grey.clipHigh;
    if (cv::countNonZero(high) > 0) {
        cv::minMaxLoc(grey.pixels, &level, &unused, nullptr, nullptr, high);
        if (level >= grey.clipLow + 0.8 * range) {
            grey.clipHigh = level;
            cv::min(grey.pixels, level, grey.pixels);
        }
    }
    const cv::Mat low = darkest <= grey.clipLow;
    if (cv::countNonZero(low) > 0) {
        cv::minMaxLoc(grey.pixels, &unused, &level, nullptr, nullptr, low);
        if (level <= grey.clipHigh - 0.8 * range) {
            grey.clipLow = level;
            cv::max(grey.pixels, level, grey.pixels);
        }
    }
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(grey.pixels, &lo, &hi);
    grey.clips = hi >= grey.clipHigh - 0.5 || lo <= grey.clipLow + 0.5;
}

// One pixel set to a colour (shares of the top level) after the noise.
struct SetPixel {
    cv::Point at;
    cv::Scalar colour;
};

struct ColourClipCase {
    const char* what;
    int type;
    double top;             // the frame type's highest level
    cv::Scalar light, dark;  // the disk's and the background's colours, as shares of top
    std::vector<SetPixel> set = {};
};
CALICENTER_PRINT_CASE(ColourClipCase)

class ColourGreyClipping : public testing::TestWithParam<ColourClipCase> {};

// A colour frame's grey, cut where its channels clip, as the plain way cuts
// it: the same pixels, clipping levels and noise to the bit, whether the
// light clips a channel, both ends clip, or a coloured object's channel
// clips far from the light's top and leaves the frame's levels.
TEST_P(ColourGreyClipping, CutsAsThePlainWay) {
    const ColourClipCase& c = GetParam();
    cv::Mat frame(61, 83, c.type);
    cv::RNG rng(0xc11b);
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            const bool inside = std::hypot(x - 40.3, y - 29.8) < 21.0;
            const cv::Scalar colour = inside ? c.light : c.dark;
            for (int k = 0; k < frame.channels(); ++k) {
                const double v = std::clamp(colour[k] * c.top + rng.gaussian(0.01 * c.top), 0.0, c.top);
                if (frame.depth() == CV_8U) {
                    frame.ptr<uchar>(y)[x * frame.channels() + k] = cv::saturate_cast<uchar>(v);
                } else {
                    frame.ptr<ushort>(y)[x * frame.channels() + k] = cv::saturate_cast<ushort>(v);
                }
            }
        }
    }
    for (const SetPixel& pixel : c.set) {
        for (int k = 0; k < frame.channels(); ++k) {
            const double v = pixel.colour[k] * c.top;
            const int at = pixel.at.x * frame.channels() + k;
            if (frame.depth() == CV_8U) {
                frame.ptr<uchar>(pixel.at.y)[at] = cv::saturate_cast<uchar>(v);
            } else {
                frame.ptr<ushort>(pixel.at.y)[at] = cv::saturate_cast<ushort>(v);
            }
        }
    }
    for (const cv::Rect region : {cv::Rect(0, 0, 83, 61), cv::Rect(30, 5, 40, 50), cv::Rect(60, 40, 40, 40)}) {
        SCOPED_TRACE(testing::Message() << "region " << region);
        const detail::GreyFrame grey = detail::greyRegion(frame, region);
        // The grey before the cut: the same conversion, of a frame whose
        // channels cannot clip.
        cv::Mat deeper;
        frame.convertTo(deeper, CV_MAKETYPE(CV_32F, frame.channels()));
        detail::GreyFrame plain = detail::greyRegion(deeper, region);
        plain.clipLow = 0.0;
        plain.clipHigh = c.top;
        clipWithChannelsPlainly(frame(plain.region), plain);
        plain.noise = detail::regionNoise(plain);
        EXPECT_EQ(grey.region, plain.region);
        EXPECT_EQ(grey.clipLow, plain.clipLow);
        EXPECT_EQ(grey.clipHigh, plain.clipHigh);
        EXPECT_EQ(grey.clips, plain.clips);
        EXPECT_EQ(grey.noise, plain.noise);
        ASSERT_EQ(grey.pixels.size(), plain.pixels.size());
        for (int y = 0; y < plain.pixels.rows; ++y) {
            ASSERT_EQ(std::memcmp(grey.pixels.ptr(y), plain.pixels.ptr(y), plain.pixels.cols * sizeof(float)), 0)
                << "row " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ColourGreyClipping,
    testing::Values(ColourClipCase{"warm light clips red", CV_8UC3, 255.0, {0.7, 0.85, 1.2}, {0.1, 0.1, 0.15}},
                    ColourClipCase{"both ends clip", CV_8UC3, 255.0, {0.75, 0.9, 1.3}, {-0.1, 0.02, 0.03}},
                    ColourClipCase{"a coloured object's channel", CV_8UC3, 255.0, {0.1, 0.2, 1.3}, {0.5, 0.5, 0.5}},
                    ColourClipCase{"nothing clips", CV_8UC3, 255.0, {0.6, 0.7, 0.8}, {0.2, 0.2, 0.3}},
                    ColourClipCase{"with alpha", CV_8UC4, 255.0, {0.7, 0.9, 1.2, 1.0}, {0.1, 0.1, 0.1, 1.0}},
                    // Where no channel reaches a level the grey's plain
                    // extremes are taken: one pixel that does, wherever in
                    // its row it lies, is still found, and an alpha channel
                    // at either level is no channel.
                    ColourClipCase{"one bright pixel, a row's last bytes", CV_8UC3, 255.0, {0.6, 0.7, 0.8},
                                   {0.2, 0.2, 0.3}, {{{82, 30}, {0.9, 0.94, 1.0}}}},
                    ColourClipCase{"one dark pixel, a row's first and last bytes", CV_8UC3, 255.0, {0.6, 0.7, 0.8},
                                   {0.2, 0.2, 0.3}, {{{69, 30}, {0.0, 0.08, 0.1}}}},
                    ColourClipCase{"one bright pixel, opaque alpha", CV_8UC4, 255.0, {0.6, 0.7, 0.8, 1.0},
                                   {0.2, 0.2, 0.3, 1.0}, {{{10, 30}, {0.9, 0.94, 1.0, 1.0}}}},
                    ColourClipCase{"nothing clips, opaque alpha", CV_8UC4, 255.0, {0.6, 0.7, 0.8, 1.0},
                                   {0.2, 0.2, 0.3, 1.0}},
                    ColourClipCase{"nothing clips, clear alpha", CV_8UC4, 255.0, {0.6, 0.7, 0.8, 0.0},
                                   {0.2, 0.2, 0.3, 0.0}},
                    ColourClipCase{"16 bit", CV_16UC3, 65535.0, {0.7, 0.85, 1.2}, {-0.1, 0.1, 0.15}}),
    CaseName());

// The outline of the fits' tests: a disk's edge, or a ring's two.
const cv::Point2d kOutlineCentre(101.3, 87.9);
constexpr double kOutlineRadii[2] = {40.2, 47.7};

// Edges round the outline, of the given ellipticity, one candidate per ray
// and edge (the first edge dark to bright), each off the outline by noise
// (every 37th ray by 3 px: an outlier); with decoys, a second candidate of
// each polarity far outside on every ray.
detail::EdgeScan outlineScan(bool ring, double e1, double e2, double noise, bool decoys) {
    cv::RNG rng(0xa550c);
    detail::EdgeScan scan;
    scan.centre = kOutlineCentre;
    scan.rays = 300;
    scan.angleStep = 2.0 * detail::kPi / scan.rays;
    for (int ray = 0; ray < scan.rays; ++ray) {
        const double angle = ray * scan.angleStep;
        const cv::Point2d dir(std::cos(angle), std::sin(angle));
        const double stretch = 1.0 / std::sqrt(1.0 + e1 * std::cos(2.0 * angle) + e2 * std::sin(2.0 * angle));
        for (int g = 0; g < (ring ? 2 : 1); ++g) {
            const double off = ray % 37 == 5 ? 3.0 : rng.gaussian(noise);
            detail::EdgeCandidate candidate;
            candidate.ray = ray;
            candidate.point = kOutlineCentre + (kOutlineRadii[g] * stretch + off) * dir;
            candidate.strength = 10.0;
            candidate.sign = g == 0 ? +1 : -1;
            scan.candidates.push_back(candidate);
            if (decoys) {
                candidate.point = kOutlineCentre + (kOutlineRadii[g] * stretch + 30.0 + 5.0 * g) * dir;
                scan.candidates.push_back(candidate);
            }
        }
    }
    return scan;
}

// A start for the outline's fit, its centre shifted and its radii moved
// apart by spread.
detail::CircleModel outlineStart(bool ring, bool elliptic, cv::Point2d shift, double spread) {
    detail::CircleModel start;
    start.centre = kOutlineCentre + shift;
    start.radius[0] = kOutlineRadii[0] - spread;
    start.radius[1] = ring ? kOutlineRadii[1] + spread : 0.0;
    start.sign[0] = +1;
    start.sign[1] = -1;
    start.edges = ring ? 2 : 1;
    start.elliptic = elliptic;
    return start;
}

struct FixedAssociationCase {
    const char* what;
    bool ring, elliptic;
};
CALICENTER_PRINT_CASE(FixedAssociationCase)

class FixedAssociation : public testing::TestWithParam<FixedAssociationCase> {};

// Where every ray holds one candidate of each edge's polarity, the fit keeps
// its association and takes each step's residuals as the next association:
// it must fit as one that associates anew every time, which a decoy far off
// the circle on every ray forces, to the bit.
TEST_P(FixedAssociation, FitsAsReassociating) {
    const FixedAssociationCase& c = GetParam();
    const double e1 = c.elliptic ? 0.06 : 0.0, e2 = c.elliptic ? -0.03 : 0.0;
    const detail::EdgeScan plain = outlineScan(c.ring, e1, e2, 0.1, false);
    const detail::EdgeScan decoyed = outlineScan(c.ring, e1, e2, 0.1, true);
    const detail::CircleModel start = outlineStart(c.ring, c.elliptic, {0.7, -0.4}, 0.5);
    const detail::RobustFit a = detail::fitRobust(plain, start);
    const detail::RobustFit b = detail::fitRobust(decoyed, start);
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(a.model.centre, b.model.centre);
    EXPECT_EQ(a.model.radius[0], b.model.radius[0]);
    EXPECT_EQ(a.model.radius[1], b.model.radius[1]);
    EXPECT_EQ(a.model.ellipticity[0], b.model.ellipticity[0]);
    EXPECT_EQ(a.model.ellipticity[1], b.model.ellipticity[1]);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(a.loss, b.loss);
    EXPECT_EQ(a.support, b.support);
    EXPECT_EQ(a.residuals, b.residuals);
    EXPECT_EQ(a.weights, b.weights);
    EXPECT_LT(*std::min_element(a.weights.begin(), a.weights.end()), 1e-3);
    for (int r = 0; r < 6; ++r) {
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(a.covariance(r, k), b.covariance(r, k)) << r << ", " << k;
        }
    }
    ASSERT_EQ(a.used.size(), b.used.size());
    for (size_t i = 0; i < a.used.size(); ++i) {
        ASSERT_EQ(plain.candidates[a.used[i]].point, decoyed.candidates[b.used[i]].point) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, FixedAssociation,
                         testing::Values(FixedAssociationCase{"circle", false, false},
                                         FixedAssociationCase{"ring", true, false},
                                         FixedAssociationCase{"ellipse", false, true},
                                         FixedAssociationCase{"elliptic ring", true, true}),
                         CaseName());

struct ConvergenceCase {
    const char* what;
    bool ring, elliptic;
    double noise;  // px
};
CALICENTER_PRINT_CASE(ConvergenceCase)

class FitConvergence : public testing::TestWithParam<ConvergenceCase> {};

// The fit stops once its steps are far below its standard error: fitted on
// from where it stopped, it moves by a few thousandths of that error, which
// is what the stop claims (a hundredth is allowed here), edges scattering
// less than the smallest scale lets a fit claim included.
TEST_P(FitConvergence, StopsWhereFittingOnMovesItByNothingItsErrorShows) {
    const ConvergenceCase& c = GetParam();
    const double e1 = c.elliptic ? 0.06 : 0.0, e2 = c.elliptic ? -0.03 : 0.0;
    const detail::EdgeScan scan = outlineScan(c.ring, e1, e2, c.noise, false);
    const detail::CircleModel start = outlineStart(c.ring, c.elliptic, {1.9, -1.4}, 1.5);
    const detail::RobustFit first = detail::fitRobust(scan, start);
    ASSERT_TRUE(first.ok);
    const detail::RobustFit on = detail::fitRobust(scan, first.model);
    ASSERT_TRUE(on.ok);
    const double sigmas[3] = {std::sqrt(first.covariance(0, 0)), std::sqrt(first.covariance(1, 1)),
                              std::sqrt(first.covariance(2, 2))};
    EXPECT_LT(std::abs(on.model.centre.x - first.model.centre.x), 0.01 * sigmas[0]);
    EXPECT_LT(std::abs(on.model.centre.y - first.model.centre.y), 0.01 * sigmas[1]);
    EXPECT_LT(std::abs(on.model.radius[0] - first.model.radius[0]), 0.01 * sigmas[2]);
    EXPECT_NEAR(on.scale, first.scale, 0.01 * first.scale);
}

INSTANTIATE_TEST_SUITE_P(Models, FitConvergence,
                         testing::Values(ConvergenceCase{"a circle scattering below the smallest scale", false, false, 0.01},
                                         ConvergenceCase{"circle", false, false, 0.1},
                                         ConvergenceCase{"noisy circle", false, false, 0.5},
                                         ConvergenceCase{"ring", true, false, 0.1},
                                         ConvergenceCase{"ellipse", false, true, 0.1},
                                         ConvergenceCase{"noisy elliptic ring", true, true, 0.4}),
                         CaseName());

// The exact test of support, as the consensus made it before it looked at
// squares first.
bool supportedExactly(cv::Point2d q, cv::Point2d centre, double radius) {
    return std::abs(detail::distance(q, centre) - radius) < detail::kSupportTolerance;
}

// Points on both sides of both edges of the band, at and a few ulps either
// side of the tolerance, and far in and out, round circles from below a
// pixel to a million: the band never disagrees with the exact test.
TEST(SupportBand, DecidesAsTheDistanceDoes) {
    const cv::Point2d centre(123.456, -78.9);
    for (double radius : {0.3, 1.0, 1.7, 2.0, 5.5, 64.0, 1000.25, 1e6}) {
        const detail::SupportBand band(centre, radius);
        int decided = 0;
        for (double off : {-3.0, -1.5, -1.0, -0.999999, -0.5, 0.0, 0.5, 0.999999, 1.0, 1.5, 3.0, 50.0}) {
            for (int ulps = -4; ulps <= 4; ++ulps) {
                double reach = std::max(0.0, radius + off);
                for (int u = 0; u < std::abs(ulps); ++u) {
                    reach = std::nextafter(reach, ulps > 0 ? HUGE_VAL : 0.0);
                }
                for (int a = 0; a < 16; ++a) {
                    const double angle = 0.39 * a + 0.05;
                    const cv::Point2d q = centre + reach * cv::Point2d(std::cos(angle), std::sin(angle));
                    SCOPED_TRACE(testing::Message() << "radius " << radius << ", offset " << off << ", ulps "
                                                    << ulps << ", angle " << angle);
                    ASSERT_EQ(band.holds(q), supportedExactly(q, centre, radius));
                    decided += supportedExactly(q, centre, radius);
                }
            }
        }
        EXPECT_GT(decided, 0) << "radius " << radius;
    }
}

template <int N>
cv::Matx<double, N, N> positiveDefinite(cv::RNG& rng) {
    cv::Matx<double, N, N> a;
    rng.fill(a, cv::RNG::UNIFORM, -1.0, 1.0);
    return a.t() * a + cv::Matx<double, N, N>::eye() * 1e-3;
}

template <int N>
void expectSolvedAsCvSolve(cv::RNG& rng) {
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(testing::Message() << N << " unknowns, trial " << trial);
        cv::Matx<double, N, N> a = positiveDefinite<N>(rng);
        if (trial % 5 == 4) {
            a(N - 1, N - 1) = -1.0;  // not positive definite
        }
        cv::Vec<double, N> b;
        rng.fill(b, cv::RNG::UNIFORM, -10.0, 10.0);
        cv::Vec<double, N> expected, solved;
        const bool expectedOk = cv::solve(a, b, expected, cv::DECOMP_CHOLESKY);
        ASSERT_EQ(detail::solveCholesky(a, b, solved), expectedOk);
        if (expectedOk) {
            for (int k = 0; k < N; ++k) {
                ASSERT_EQ(solved[k], expected[k]) << "unknown " << k;
            }
        }
    }
}

// The fits' sizes: the edge profile's levels (5) and all of it (8), the
// circle or ellipse and the dot (6), the ring's circle (4).
TEST(SolveCholesky, GivesCvSolvesBitsAndRefusals) {
    cv::RNG rng(42);
    expectSolvedAsCvSolve<4>(rng);
    expectSolvedAsCvSolve<5>(rng);
    expectSolvedAsCvSolve<6>(rng);
    expectSolvedAsCvSolve<8>(rng);
}

// A clipped step sampled as the frame interpolates it: samples half a pixel
// apart along a ray tilted across the pixel grid, each from four pixels it
// shares with its neighbours. The fit that takes the model once per shared
// pixel must fit as one that takes it per tap: the same taps moved by a
// hair, so that none is shared, give the same edge and levels to far below
// anything measured.
TEST(ClippedProfileFit, SharingPixelsBetweenSamplesChangesNothing) {
    const detail::ProfileParams truth = clippedStep();
    const ClippedRay ray = clippedRay(truth, 0.4);
    const std::vector<double>& ts = ray.ts;
    const std::vector<double>& values = ray.values;
    const std::vector<detail::PixelTaps>& shared = ray.taps;
    std::vector<detail::PixelTaps> apart = shared;
    for (size_t i = 0; i < apart.size(); ++i) {
        for (int k = 0; k < 4; ++k) {
            apart[i].t[k] += 1e-11 * (4 * i + k + 1);
        }
    }
    // The whole fit with its width, and the one of the edge and the level
    // alone, the height and the blur held (a clipped outline's every ray).
    for (const bool heldStep : {false, true}) {
        SCOPED_TRACE(heldStep ? "edge and level only" : "width fitted");
        detail::ProfileFitRequest request;
        request.edge = 0.15;
        request.width = heldStep ? 0.9 : 1.0;
        request.fitWidth = !heldStep;
        request.contrastSlope = false;
        request.sign = +1;
        request.low = 0.0;
        request.high = 255.0;
        if (heldStep) {
            request.contrast = 400.0;
            request.slope = 0.0;
        }
        const detail::ProfileFit a = detail::fitProfile(ts, values, request, &shared);
        const detail::ProfileFit b = detail::fitProfile(ts, values, request, &apart);
        ASSERT_TRUE(a.ok);
        ASSERT_TRUE(b.ok);
        // A real fit of the step, not one stuck at its start (measured 0.013 px off).
        EXPECT_NEAR(a.params.v[detail::kEdge], truth.v[detail::kEdge], 0.02);
        EXPECT_NEAR(a.params.v[detail::kEdge], b.params.v[detail::kEdge], 1e-8);
        EXPECT_NEAR(a.params.v[detail::kWidth], b.params.v[detail::kWidth], 1e-8);
        EXPECT_NEAR(a.params.v[detail::kLevel], b.params.v[detail::kLevel], 1e-6);
        EXPECT_NEAR(a.params.v[detail::kContrast], b.params.v[detail::kContrast], 1e-6);
    }
}

// A clipped outline's rays fit their edge and level from the last ray's
// answer (the level it would solve for with its own edge held is pulled
// hundreds of grey levels off by the clipped pixels): from such starts, on
// noisy rays across the pixel grid, the fit comes back to the one from its
// own start, and both to the noise's minimum, not to the truth.
TEST(ClippedProfileFit, StartedFromANeighboursAnswerComesBackToItsOwn) {
    constexpr double kNoise = 2.0;
    // grey levels; measured: edges within 6.4e-5 px of the fit from its own
    // start, levels within 0.04 (the fit stops on the edge's move alone).
    constexpr double kLevelCameBack = 0.1;
    // A neighbour's answer off this ray's: its edge and level (grey levels).
    constexpr double kStarts[][2] = {{0.03, 20.0}, {-0.03, -20.0}, {0.1, 0.0}, {0.0, 80.0}, {-0.2, -60.0}};
    const detail::ProfileParams truth = clippedStep();
    cv::RNG rng(0xc11b);
    for (const double angle : {0.0, 0.4, 0.8, 1.1}) {
        ClippedRay ray = clippedRay(truth, angle);
        for (double& v : ray.values) {
            v = std::clamp(v + rng.gaussian(kNoise), 0.0, 255.0);
        }
        detail::ProfileFitRequest request;
        request.edge = 0.15;
        request.width = 0.9;
        request.contrastSlope = false;
        request.sign = +1;
        request.contrast = 400.0;
        request.slope = 0.0;
        request.low = 0.0;
        request.high = 255.0;
        const detail::ProfileFit own = detail::fitProfile(ray.ts, ray.values, request, &ray.taps);
        ASSERT_TRUE(own.ok);
        EXPECT_GT(std::abs(own.params.v[detail::kEdge] - truth.v[detail::kEdge]), 1e-3)
            << "a noiseless minimum would not tell a fit that comes back from one that stops near the truth";
        for (const auto& start : kStarts) {
            SCOPED_TRACE(testing::Message() << "ray at " << angle << ", start " << start[0] << ", " << start[1]);
            detail::ProfileFitRequest started = request;
            started.edge = own.params.v[detail::kEdge] + start[0];
            started.level = own.params.v[detail::kLevel] + start[1];
            const detail::ProfileFit fit = detail::fitProfile(ray.ts, ray.values, started, &ray.taps);
            ASSERT_TRUE(fit.ok);
            EXPECT_NEAR(fit.params.v[detail::kEdge], own.params.v[detail::kEdge], kCameBack);
            EXPECT_NEAR(fit.params.v[detail::kLevel], own.params.v[detail::kLevel], kLevelCameBack);
        }
    }
}

// The pixel places a ray's samples share, against the taps themselves: every
// tap reads a place holding its own position exactly, and each position
// along the ray has one place, so that the model is taken once per pixel.
// Rays along the grid's axes and diagonals put taps of one sample at one
// position, and samples half a pixel apart often lie in one pixel cell.
TEST(TapPixels, EveryTapReadsItsOwnPositionAndEachPositionOnce) {
    const detail::ProfileParams truth = clippedStep();
    const double quarter = 0.25 * CV_PI;
    for (const double angle : {0.0, 0.4, quarter, 1.0, 2.0 * quarter, 2.5, 4.0 * quarter, 5.0 * quarter, 5.9}) {
        SCOPED_TRACE(testing::Message() << "angle " << angle);
        const ClippedRay ray = clippedRay(truth, angle);
        detail::TapPixels pixels;
        detail::tapPixelsOf(ray.taps, pixels);
        ASSERT_EQ(pixels.of.size(), ray.taps.size());
        std::set<double> positions;
        for (size_t i = 0; i < ray.taps.size(); ++i) {
            for (int k = 0; k < 4; ++k) {
                const int at = pixels.of[i][k];
                ASSERT_GE(at, 0);
                ASSERT_LT(at, static_cast<int>(pixels.ts.size()));
                ASSERT_EQ(pixels.ts[at], ray.taps[i].t[k]) << "sample " << i << ", tap " << k;
                positions.insert(ray.taps[i].t[k]);
            }
        }
        EXPECT_EQ(pixels.ts.size(), positions.size());
    }
}

// Fits from starts that returnsTo puts beside a fit, made anyway: each
// comes back to the fit, so that not making it loses nothing. The starts
// spend nearly all the share it allows, on the centre, the radii and the
// ellipticity in turn and together, on outlines whose scale is set by their
// noise (a noisy and a weak disk, a small one, a ring) or by their shape
// (an ellipse), on the first scan's weak, coarse edges as on a last scan's.
struct ReturnCase {
    const char* what;
    SceneCircle circle;
    double noise;
    int edges;
    bool elliptic;
    bool firstScan;
};
CALICENTER_PRINT_CASE(ReturnCase)

class StartBesideFit : public testing::TestWithParam<ReturnCase> {};

TEST_P(StartBesideFit, ComesBackToIt) {
    const ReturnCase& c = GetParam();
    SceneRecipe scene;
    scene.size = {200, 200};
    scene.circle = c.circle;
    scene.blurSigma = 1.0;
    scene.noiseSigma = c.noise;
    scene.seed = 11;
    const detail::GreyFrame grey = detail::greyRegion(renderScene(scene), cv::Rect(0, 0, 200, 200));
    const double half = c.circle.ringWidth / 2.0;
    const double outer = c.circle.radius + half;
    const double inner = c.elliptic ? outer * c.circle.axisRatio : c.circle.radius - half;
    detail::ScanRequest request;
    request.centre = {c.circle.x, c.circle.y};
    request.inner = std::max(inner - 6.0, 1.0);
    request.outer = outer + 6.0;
    if (c.firstScan) {
        request.coarse = true;
        request.noiseMultiple = 3.0;
    }
    const detail::EdgeScan scan = detail::scanEdges(grey, request);
    detail::CircleModel truth;
    truth.centre = {c.circle.x, c.circle.y};
    truth.edges = c.edges;
    truth.elliptic = c.elliptic;
    truth.radius[0] = c.edges == 2 ? c.circle.radius - half : (c.elliptic ? std::sqrt(inner * outer) : c.circle.radius);
    truth.radius[1] = c.circle.radius + half;
    truth.sign[0] = c.edges == 2 ? +1 : -1;
    truth.sign[1] = -1;
    const detail::RobustFit fit = detail::fitRobust(scan, truth);
    ASSERT_TRUE(fit.ok);
    ASSERT_EQ(fit.model.elliptic, c.elliptic);

    cv::RNG rng(0x5ea7);
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        // The share split between the centre, one radius and the
        // ellipticity, one of them alone on every third trial.
        double parts[3] = {rng.uniform(0.0, 1.0), rng.uniform(0.0, 1.0), c.elliptic ? rng.uniform(0.0, 1.0) : 0.0};
        if (trial % 3 == 0) {
            for (int k = 0; k < 3; ++k) {
                parts[k] = k == (trial / 3) % (c.elliptic ? 3 : 2) ? 1.0 : 0.0;
            }
        }
        const double total = parts[0] + parts[1] + parts[2];
        const double towards = rng.uniform(0.0, 2.0 * CV_PI);
        // Shrunk from the share's full size in steps of 2 % until returnsTo
        // lets it by.
        detail::CircleModel start;
        for (double budget = detail::kReturnShare * fit.scale / total;; budget *= 0.98) {
            start = fit.model;
            start.centre += parts[0] * budget * cv::Point2d(std::cos(towards), std::sin(towards));
            start.radius[trial % c.edges] += (trial % 2 == 0 ? 1.0 : -1.0) * parts[1] * budget;
            if (c.elliptic) {
                const double de = 2.0 * parts[2] * budget / fit.model.radius[0];
                start.ellipticity[0] += de * std::cos(3.0 * towards);
                start.ellipticity[1] += de * std::sin(3.0 * towards);
            }
            if (detail::returnsTo(start, fit.model, fit.scale)) {
                break;
            }
        }
        const detail::RobustFit again = detail::fitRobust(scan, start);
        ASSERT_TRUE(again.ok);
        EXPECT_LT(cv::norm(again.model.centre - fit.model.centre), kCameBack);
        for (int g = 0; g < c.edges; ++g) {
            EXPECT_NEAR(again.model.radius[g], fit.model.radius[g], kCameBack) << "edge " << g;
        }
        EXPECT_NEAR(again.model.ellipticity[0], fit.model.ellipticity[0], kCameBack / fit.model.radius[0]);
        EXPECT_NEAR(again.model.ellipticity[1], fit.model.ellipticity[1], kCameBack / fit.model.radius[0]);
        EXPECT_NEAR(again.scale, fit.scale, 0.01 * fit.scale);
        EXPECT_EQ(again.support, fit.support);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outlines, StartBesideFit,
    testing::Values(ReturnCase{"noisy disk", {100.3, 99.6, 40.0, 0.0, 200.0}, 25.0, 1, false, false},
                    ReturnCase{"weak disk, first scan", {100.3, 99.6, 40.0, 0.0, 58.0}, 3.0, 1, false, true},
                    ReturnCase{"weak disk", {100.3, 99.6, 40.0, 0.0, 62.0}, 3.0, 1, false, false},
                    ReturnCase{"small disk", {100.3, 99.6, 7.0, 0.0, 200.0}, 12.0, 1, false, false},
                    ReturnCase{"ring", {100.3, 99.6, 40.0, 10.0, 200.0}, 20.0, 2, false, false},
                    ReturnCase{"ellipse", {100.3, 99.6, 40.0, 0.0, 200.0, 0.8, 0.5}, 20.0, 1, true, false},
                    ReturnCase{"ellipse, first scan", {100.3, 99.6, 40.0, 0.0, 120.0, 0.8, 0.5}, 10.0, 1, true, true}),
    CaseName());

// The fits' convergence cases serve here too.
class StopBesideEarlierFit : public testing::TestWithParam<ConvergenceCase> {};

// A fit given an earlier one stops where a step comes beside it: from
// starts pixels off, each such fit, made to its end without the earlier
// one, ends at the earlier fit, so that stopping loses nothing. A start on
// another outline of the same polarity (the decoys 30 px outside) never
// comes beside it, and fits as it would without it, to the bit.
TEST_P(StopBesideEarlierFit, OnlyWhereItWouldEndThere) {
    const ConvergenceCase& c = GetParam();
    const double e1 = c.elliptic ? 0.06 : 0.0, e2 = c.elliptic ? -0.03 : 0.0;
    const detail::EdgeScan scan = outlineScan(c.ring, e1, e2, c.noise, true);
    const detail::RobustFit fit = detail::fitRobust(scan, outlineStart(c.ring, c.elliptic, {0.0, 0.0}, 0.0));
    ASSERT_TRUE(fit.ok);
    const detail::FittedModels earlier = {{fit.model, fit.scale}};
    int returned = 0;
    for (int k = 0; k < 16; ++k) {
        SCOPED_TRACE(testing::Message() << "start " << k);
        const double towards = 2.0 * detail::kPi * k / 16.0;
        const detail::CircleModel start =
            outlineStart(c.ring, c.elliptic, 1.5 * cv::Point2d(std::cos(towards), std::sin(towards)), k % 2 ? 1.0 : -1.0);
        const detail::RobustFit stopped = detail::fitRobust(scan, start, &earlier);
        const detail::RobustFit whole = detail::fitRobust(scan, start);
        ASSERT_TRUE(whole.ok);
        EXPECT_NE(stopped.ok, stopped.returned);
        returned += stopped.returned;
        if (stopped.returned) {
            EXPECT_LT(cv::norm(whole.model.centre - fit.model.centre), kCameBack);
            for (int g = 0; g < fit.model.edges; ++g) {
                EXPECT_NEAR(whole.model.radius[g], fit.model.radius[g], kCameBack) << "edge " << g;
            }
            EXPECT_NEAR(whole.model.ellipticity[0], fit.model.ellipticity[0], kCameBack / fit.model.radius[0]);
            EXPECT_NEAR(whole.model.ellipticity[1], fit.model.ellipticity[1], kCameBack / fit.model.radius[0]);
        }
    }
    EXPECT_EQ(returned, 16);

    const detail::CircleModel decoy = outlineStart(c.ring, c.elliptic, {0.5, -0.3}, -29.0);
    const detail::RobustFit apart = detail::fitRobust(scan, decoy, &earlier);
    const detail::RobustFit alone = detail::fitRobust(scan, decoy);
    ASSERT_TRUE(alone.ok);
    ASSERT_GT(alone.model.radius[0], fit.model.radius[0] + 25.0);
    EXPECT_FALSE(apart.returned);
    ASSERT_TRUE(apart.ok);
    EXPECT_EQ(apart.model.centre, alone.model.centre);
    EXPECT_EQ(apart.model.radius[0], alone.model.radius[0]);
    EXPECT_EQ(apart.model.radius[1], alone.model.radius[1]);
    EXPECT_EQ(apart.scale, alone.scale);
    EXPECT_EQ(apart.residuals, alone.residuals);
}

INSTANTIATE_TEST_SUITE_P(Models, StopBesideEarlierFit,
                         testing::Values(ConvergenceCase{"circle", false, false, 0.1},
                                         ConvergenceCase{"noisy circle", false, false, 0.5},
                                         ConvergenceCase{"ring", true, false, 0.1},
                                         ConvergenceCase{"ellipse", false, true, 0.1},
                                         ConvergenceCase{"noisy elliptic ring", true, true, 0.4}),
                         CaseName());

// A disk's edges round 360 rays with a gap where something covers it, and
// beside the gap a run of them off the circle by bend px along their rays
// (another outline merging with this one's), the rest off it by noise.
struct StrayArcCase {
    const char* what;
    double bend;   // px
    int bentRays;  // of the run
    double noise;  // px
};
CALICENTER_PRINT_CASE(StrayArcCase)

class StrayArcRestarts : public testing::TestWithParam<StrayArcCase> {};

// The restarts leave out the run the fit was dragged by: the fit kept is
// clearly tighter and within two of its standard errors (noise
// sqrt(2 / rays)) of the truth, where the dragged one lay tens of them off.
// A gap with no run beside it leaves the fit as it was, to the bit. Every
// other restart comes back to the fit it started from, and none stands as
// a rival to widen sigma by.
TEST_P(StrayArcRestarts, LeaveOutTheRunAndFindNoRivalInTheFit) {
    const StrayArcCase& c = GetParam();
    const cv::Point2d centre(160.4, 119.7);
    constexpr double kRadius = 40.0;
    constexpr int kRays = 360, kGapRays = 30;
    cv::RNG rng(0x57a7);
    detail::EdgeScan scan;
    scan.centre = centre;
    scan.rays = kRays;
    scan.angleStep = 2.0 * detail::kPi / kRays;
    for (int ray = kGapRays; ray < kRays; ++ray) {
        const double angle = ray * scan.angleStep;
        const double bent = ray - kGapRays < c.bentRays ? c.bend : 0.0;
        detail::EdgeCandidate candidate;
        candidate.ray = ray;
        candidate.point = centre + (kRadius + bent + rng.gaussian(c.noise)) * cv::Point2d(std::cos(angle), std::sin(angle));
        candidate.strength = 10.0;
        candidate.sign = -1;
        scan.candidates.push_back(candidate);
    }
    detail::CircleModel start;
    start.centre = centre + cv::Point2d(0.3, -0.2);
    start.radius[0] = kRadius + 0.5;
    start.sign[0] = -1;
    const detail::RobustFit dragged = detail::fitRobust(scan, start);
    ASSERT_TRUE(dragged.ok);
    const detail::StrayArcFit restarted = detail::withoutStrayArcs(scan, dragged);
    ASSERT_TRUE(restarted.fit.ok);
    const double standardError = c.noise * std::sqrt(2.0 / (kRays - kGapRays));
    if (c.bentRays > 0) {
        EXPECT_GT(cv::norm(dragged.model.centre - centre), 10.0 * standardError);
        EXPECT_LT(cv::norm(restarted.fit.model.centre - centre), 2.0 * standardError);
        EXPECT_LT(restarted.fit.scale, 0.9 * dragged.scale);
    } else {
        EXPECT_EQ(restarted.fit.model.centre, dragged.model.centre);
        EXPECT_EQ(restarted.fit.model.radius[0], dragged.model.radius[0]);
        EXPECT_EQ(restarted.fit.scale, dragged.scale);
    }
    EXPECT_LT(cv::norm(restarted.rival), kCameBack);
}

INSTANTIATE_TEST_SUITE_P(Outlines, StrayArcRestarts,
                         testing::Values(StrayArcCase{"gap only", 0.0, 0, 0.05},
                                         StrayArcCase{"gap only, noisy", 0.0, 0, 0.3},
                                         StrayArcCase{"run a fifth of a pixel out", 0.2, 60, 0.02},
                                         StrayArcCase{"run under half a pixel out", 0.4, 60, 0.05}),
                         CaseName());

struct OutlineNoiseCase {
    const char* what;
    double noise;         // px, each edge's
    double pattern;       // px, amplitude of a second harmonic round the outline
    double edgeApart;     // px, the second edge's residuals' offset from the first's (a ring)
};
CALICENTER_PRINT_CASE(OutlineNoiseCase)

class NoiseAlongOutline : public testing::TestWithParam<OutlineNoiseCase> {};

// The edges' own noise read from a fit's residuals round the outline is the
// noise drawn, whatever smooth pattern the model leaves (an ellipse's, up to
// ten times the noise) and however far a ring's two edges' residuals lie
// apart: 300 rays' residuals, each case over 20 draws, every estimate
// between 0.85 and 1.35 times the noise (measured 0.91 to 1.29, the largest
// under the largest pattern).
TEST_P(NoiseAlongOutline, IsTheEdgesNoiseWhateverTheShapeLeaves) {
    const OutlineNoiseCase& c = GetParam();
    const bool ring = c.edgeApart != 0.0;
    cv::RNG rng(0x701e);
    for (int draw = 0; draw < 20; ++draw) {
        SCOPED_TRACE(testing::Message() << "draw " << draw);
        detail::EdgeScan scan;
        detail::RobustFit fit;
        fit.model.edges = ring ? 2 : 1;
        fit.model.sign[0] = +1;
        fit.model.sign[1] = -1;
        const int rays = 300;
        const double phase = rng.uniform(0.0, detail::kPi);
        for (int ray = 0; ray < rays; ++ray) {
            const double theta = 2.0 * detail::kPi * ray / rays;
            for (int g = 0; g < fit.model.edges; ++g) {
                detail::EdgeCandidate candidate;
                candidate.ray = ray;
                candidate.sign = fit.model.sign[g];
                fit.used.push_back(static_cast<int>(scan.candidates.size()));
                scan.candidates.push_back(candidate);
                fit.residuals.push_back(rng.gaussian(c.noise) + c.pattern * std::cos(2.0 * theta + phase) +
                                        g * c.edgeApart);
            }
        }
        const double found = detail::noiseAlongOutline(scan, fit, 2);
        EXPECT_GT(found, 0.85 * c.noise);
        EXPECT_LT(found, 1.35 * c.noise);
    }
}

INSTANTIATE_TEST_SUITE_P(Residuals, NoiseAlongOutline,
                         testing::Values(OutlineNoiseCase{"noise alone", 0.3, 0.0, 0.0},
                                         OutlineNoiseCase{"an ellipse's pattern of twice the noise", 0.3, 0.6, 0.0},
                                         OutlineNoiseCase{"an ellipse's pattern of ten times the noise", 0.1, 1.0, 0.0},
                                         OutlineNoiseCase{"a ring's edges 3 px apart", 0.3, 0.6, 3.0}),
                         CaseName());

// The largest move along a ray of the fitted model's centre that start's
// edges make against its own, found by walking round start's outline.
double largestEdgeMove(const detail::CircleModel& start, const detail::CircleModel& fitted) {
    double largest = 0.0;
    for (int g = 0; g < fitted.edges; ++g) {
        for (int k = 0; k < 3600; ++k) {
            const double theta = 2.0 * CV_PI * k / 3600.0;
            const cv::Point2d edge =
                start.centre + detail::modelReach(start, g, theta) * cv::Point2d(std::cos(theta), std::sin(theta));
            const cv::Point2d d = edge - fitted.centre;
            const double phi = std::atan2(d.y, d.x);
            largest = std::max(largest, std::abs(std::hypot(d.x, d.y) - detail::modelReach(fitted, g, phi)));
        }
    }
    return largest;
}

// returnsTo's first-order measure of a start's move against the edges' own
// moves walked round the outline: it never lets by a start that moves some
// edge by more than the share (beyond the second order), and on a circle's
// or ring's centre or radius moved alone it lets by nearly all the share.
TEST(ReturnsTo, LetsByNoStartThatMovesAnEdgeByTheShare) {
    cv::RNG rng(0x7e7);
    int letBy = 0;
    for (int trial = 0; trial < 600; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        detail::CircleModel fitted;
        fitted.centre = {rng.uniform(-50.0, 50.0), rng.uniform(-50.0, 50.0)};
        fitted.edges = trial % 3 == 1 ? 2 : 1;
        fitted.radius[0] = rng.uniform(5.0, 200.0);
        fitted.radius[1] = fitted.edges == 2 ? fitted.radius[0] + rng.uniform(2.0, 20.0) : 0.0;
        fitted.elliptic = trial % 3 == 2;
        if (fitted.elliptic) {
            fitted.ellipticity[0] = rng.uniform(-0.3, 0.3);
            fitted.ellipticity[1] = rng.uniform(-0.3, 0.3);
        }
        const double scale = rng.uniform(0.03, 1.0);
        const double share = detail::kReturnShare * scale;
        const int alone = trial % 4;  // 0: all parts, else the one part moved
        detail::CircleModel start = fitted;
        const double towards = rng.uniform(0.0, 2.0 * CV_PI);
        const double size = rng.uniform(0.0, 1.6) * share;
        if (alone == 0 || alone == 1) {
            start.centre += size * rng.uniform(0.0, 1.0) * cv::Point2d(std::cos(towards), std::sin(towards));
        }
        if (alone == 0 || alone == 2) {
            start.radius[rng.uniform(0, fitted.edges)] += size * rng.uniform(-1.0, 1.0);
        }
        if (fitted.elliptic && (alone == 0 || alone == 3)) {
            const double de = 2.0 * size * rng.uniform(0.0, 1.0) / fitted.radius[fitted.edges - 1];
            start.ellipticity[0] += de * std::cos(towards);
            start.ellipticity[1] += de * std::sin(towards);
        }
        const double moved = largestEdgeMove(start, fitted);
        if (detail::returnsTo(start, fitted, scale)) {
            ++letBy;
            EXPECT_LE(moved, share * (1.0 + 1e-3)) << "moved " << moved << " px, share " << share << " px";
        } else if (!fitted.elliptic && (alone == 1 || alone == 2)) {
            // A circle's centre or radius alone: the measure is the move
            // itself, to first order (an ellipse's bounds the worst angle).
            EXPECT_GT(moved, share * 0.98) << "moved " << moved << " px, share " << share << " px";
        }
    }
    EXPECT_GT(letBy, 150);
}

// The selection's order statistics against the sorted values', on the kinds
// of value it takes: noisy levels, whole grey levels with many equal ones (a
// flat or clipped side), runs already in order or reversed, sizes about its
// switch to the standard selection, and NaN, which goes the standard way.
struct MedianCase {
    const char* what;
    int size;
    int levels;  // distinct whole values drawn, or 0 for continuous noise
    int order;   // 0 as drawn, +1 ascending, -1 descending
};
CALICENTER_PRINT_CASE(MedianCase)

class MedianSelection : public testing::TestWithParam<MedianCase> {};

TEST_P(MedianSelection, GivesTheSortedValueOfTheRank) {
    const MedianCase& c = GetParam();
    cv::RNG rng(0x3ed1a);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        std::vector<double> values(c.size);
        for (double& v : values) {
            v = c.levels > 0 ? rng.uniform(0, c.levels) : 128.0 + rng.gaussian(5.0);
        }
        if (c.order != 0) {
            std::sort(values.begin(), values.end());
            if (c.order < 0) {
                std::reverse(values.begin(), values.end());
            }
        }
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(detail::medianOf(values), sorted[sorted.size() / 2]);
        // The rank a scan's threshold takes, its rays' upper quartile.
        EXPECT_EQ(detail::orderStatistic(values, values.size() * 3 / 4), sorted[sorted.size() * 3 / 4]);
        // A fit's residuals about zero, their magnitudes' median from
        // guesses inside the band, at its edges, off it, and none.
        std::vector<double> residuals = values, magnitudes;
        for (double& v : residuals) {
            v -= sorted[sorted.size() / 2];
        }
        for (double v : residuals) {
            magnitudes.push_back(std::abs(v));
        }
        std::sort(magnitudes.begin(), magnitudes.end());
        const double median = magnitudes[magnitudes.size() / 2];
        std::vector<double> band;
        for (double share : {0.0, 1.0, 0.96, 1.04, 0.95, 1.05, 1.2, 0.5, 1e-3}) {
            SCOPED_TRACE(testing::Message() << "guess " << share << " x the median");
            EXPECT_EQ(detail::medianMagnitude(residuals, share * median, band), median);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MedianSelection,
    testing::Values(MedianCase{"one value", 1, 0, 0}, MedianCase{"two values", 2, 0, 0},
                    MedianCase{"just below the switch", 11, 0, 0}, MedianCase{"just above the switch", 13, 0, 0},
                    MedianCase{"thirty-one", 31, 0, 0}, MedianCase{"thirty-three", 33, 0, 0},
                    MedianCase{"whole levels about the switch", 13, 3, 0},
                    MedianCase{"a pooled column of noise", 512, 0, 0}, MedianCase{"an even count", 1000, 0, 0},
                    MedianCase{"all equal", 512, 1, 0}, MedianCase{"two levels", 513, 2, 0},
                    MedianCase{"a few grey levels", 512, 6, 0}, MedianCase{"ascending", 512, 0, +1},
                    MedianCase{"descending with equal runs", 700, 9, -1}),
    CaseName());

// The scan passes over a derivative sample peakMayReach turns down without
// asking whether it is a peak: no peak it would have kept may be among
// them. Each extremum is put at its own value's magnitude, the highest
// threshold it passes, where the bound's rounding would show: the clamped
// offsets of a steep side, a flat top, sides a rounding apart, and random
// peaks from 1e-6 to 1e6 with sides near and far.
TEST(PeakBound, LetsThroughEveryPeakAThresholdKeeps) {
    auto check = [](double r0, double r1, double r2) {
        double offset = 0.0, value = 0.0;
        detail::parabolaPeak(r0, r1, r2, offset, value);
        ASSERT_LE(std::abs(offset), 0.5);
        EXPECT_TRUE(detail::peakMayReach(r0, r1, r2, std::abs(value)))
            << std::hexfloat << r0 << " " << r1 << " " << r2 << " value " << value;
    };
    const double r = 1.0 + 1e-15;
    const double cases[][3] = {{-5.0, 1.0, 0.9},      {0.9, 1.0, -5.0},  {0.3, 1.0, 0.3},
                               {1.0, 1.0, 1.0},       {1.0, r, 1.0},     {1.0 - 1e-16, 1.0, 1.0 - 3e-16},
                               {5.0, -1.0, -0.9},     {-1.0, -r, -1.0},  {-1e300, 1e-300, 0.0},
                               {0.0, 7.0, 7.0}};
    for (const auto& c : cases) {
        check(c[0], c[1], c[2]);
    }
    cv::RNG rng(0xb0d);
    for (int trial = 0; trial < 200000; ++trial) {
        const double height = std::pow(10.0, rng.uniform(-6.0, 6.0));
        const double sign = trial % 2 == 0 ? 1.0 : -1.0;
        const double near = std::pow(10.0, rng.uniform(-16.0, 1.0));
        const double r1 = sign * height;
        // A maximum's sides no higher than it, a minimum's no lower.
        check(r1 - sign * height * near * rng.uniform(0.0, 1.0), r1,
              r1 - sign * height * std::pow(10.0, rng.uniform(-16.0, 1.0)) * rng.uniform(0.0, 1.0));
    }
}

TEST(MedianSelection, TakesNaNTheStandardWay) {
    std::vector<double> values = {3.0, std::nan(""), 1.0, 2.0};
    std::vector<double> standard = values;
    std::nth_element(standard.begin(), standard.begin() + 2, standard.end());
    const double median = detail::medianOf(values);
    EXPECT_TRUE(median == standard[2] || (std::isnan(median) && std::isnan(standard[2])));
    // From a guess, too: the band's count misses the NaN and the whole
    // selection places it.
    std::vector<double> band;
    const double fromGuess = detail::medianMagnitude({-3.0, std::nan(""), 1.0, -2.0}, 2.0, band);
    EXPECT_TRUE(fromGuess == standard[2] || (std::isnan(fromGuess) && std::isnan(standard[2])));
}

}  // namespace

struct CovarianceCase {
    const char* what;
    bool elliptic;
    double noise;         // px along each ray, independent from ray to ray
    double outlierShare;  // of the rays, whose edge lies 2-8 px off
};
CALICENTER_PRINT_CASE(CovarianceCase)

class RobustFitCovariance : public testing::TestWithParam<CovarianceCase> {};

// Where every edge's noise is its own, the fit's reported sigma must be the
// scatter of its centre over draws of that noise. The sandwich's bread taken
// as the biweight's weights, not the loss's curvature, reported 0.80-0.87 of
// the scatter on these outlines. 200 draws know the scatter to about 3.5 %;
// with the curvature the ratio measured 0.96-1.06.
TEST_P(RobustFitCovariance, ReportsTheScatterOfIndependentEdges) {
    const CovarianceCase& c = GetParam();
    constexpr int kDraws = 200;
    constexpr int kRays = 360;
    const double e1 = c.elliptic ? 0.12 : 0.0, e2 = c.elliptic ? 0.05 : 0.0;
    std::vector<double> ex, ey;
    double reported = 0.0;
    for (int draw = 0; draw < kDraws; ++draw) {
        cv::RNG rng(0xc0a7 + static_cast<uint64_t>(draw));
        detail::EdgeScan scan;
        scan.centre = kOutlineCentre;
        scan.rays = kRays;
        scan.angleStep = 2.0 * detail::kPi / kRays;
        for (int ray = 0; ray < kRays; ++ray) {
            const double angle = ray * scan.angleStep;
            const cv::Point2d dir(std::cos(angle), std::sin(angle));
            const double stretch = 1.0 / std::sqrt(1.0 + e1 * std::cos(2.0 * angle) + e2 * std::sin(2.0 * angle));
            double off = rng.gaussian(c.noise);
            if (rng.uniform(0.0, 1.0) < c.outlierShare) {
                off += (rng.uniform(0.0, 1.0) < 0.5 ? -1.0 : 1.0) * rng.uniform(2.0, 8.0);
            }
            detail::EdgeCandidate candidate;
            candidate.ray = ray;
            candidate.point = kOutlineCentre + (kOutlineRadii[0] * stretch + off) * dir;
            candidate.strength = 10.0;
            candidate.sign = +1;
            scan.candidates.push_back(candidate);
        }
        detail::CircleModel start =
            outlineStart(false, c.elliptic, cv::Point2d(rng.uniform(-0.2, 0.2), rng.uniform(-0.2, 0.2)), 0.3);
        start.ellipticity[0] = 0.9 * e1;
        start.ellipticity[1] = 0.9 * e2;
        const detail::RobustFit fit = detail::fitRobust(scan, start);
        ASSERT_TRUE(fit.ok) << "draw " << draw;
        ex.push_back(fit.model.centre.x - kOutlineCentre.x);
        ey.push_back(fit.model.centre.y - kOutlineCentre.y);
        reported += 0.5 * (fit.covariance(0, 0) + fit.covariance(1, 1));
    }
    auto variance = [](const std::vector<double>& v) {
        double mean = 0.0;
        for (double x : v) {
            mean += x;
        }
        mean /= static_cast<double>(v.size());
        double sum = 0.0;
        for (double x : v) {
            sum += (x - mean) * (x - mean);
        }
        return sum / static_cast<double>(v.size() - 1);
    };
    const double scatter = std::sqrt(0.5 * (variance(ex) + variance(ey)));
    const double sigma = std::sqrt(reported / kDraws);
    EXPECT_GT(sigma / scatter, 0.88) << "sigma " << sigma << " scatter " << scatter;
    EXPECT_LT(sigma / scatter, 1.12) << "sigma " << sigma << " scatter " << scatter;
}

INSTANTIATE_TEST_SUITE_P(Outlines, RobustFitCovariance,
                         testing::Values(CovarianceCase{"circle, noise 0.1", false, 0.1, 0.0},
                                         CovarianceCase{"circle, noise 0.3, outliers", false, 0.3, 0.05},
                                         CovarianceCase{"ellipse, noise 0.1", true, 0.1, 0.0},
                                         CovarianceCase{"ellipse, noise 0.2, outliers", true, 0.2, 0.05}),
                         CaseName());

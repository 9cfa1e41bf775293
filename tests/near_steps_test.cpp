#include "measure/circle_measure.h"
#include "measure/measure_detail.h"
#include "scene.h"
#include "support/case_name.h"
#include "support/clutter_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace measure = calicenter::measure;
namespace detail = calicenter::measure::detail;

namespace {

// The last scan about a circle and the robust fit to it, as the refinement
// makes them before it looks beside the kept edges: rays normal to the
// circle, a band of 3 px either side of it.
struct ScannedCircle {
    detail::GreyFrame grey;
    detail::EdgeScan scan;
    detail::RobustFit fit;
    bool wide = false;
};

ScannedCircle scanAbout(const SceneRecipe& scene) {
    constexpr double kHalfBand = 3.0;
    const SceneCircle& circle = scene.circle;
    const cv::Mat frame = renderScene(scene);
    ScannedCircle s;
    s.grey = detail::greyRegion(frame, cv::Rect(cv::Point(0, 0), frame.size()));
    s.wide = circle.radius - circle.ringWidth / 2.0 >= detail::kWideFromRadius;
    // Outwards, -1: bright to dark; a ring's inner edge rises into it.
    const int outer = circle.level > scene.background ? -1 : +1;
    detail::CircleModel model;
    model.centre = {circle.x, circle.y};
    if (circle.ringWidth > 0.0) {
        model.edges = 2;
        model.radius[0] = circle.radius - circle.ringWidth / 2.0;
        model.radius[1] = circle.radius + circle.ringWidth / 2.0;
        model.sign[0] = -outer;
        model.sign[1] = outer;
    } else {
        model.radius[0] = circle.radius;
        model.sign[0] = outer;
    }
    detail::ScanRequest request;
    request.centre = model.centre;
    request.inner = model.radius[0] - kHalfBand;
    request.outer = model.radius[model.edges - 1] + kHalfBand;
    request.wideSmoothing = s.wide;
    s.scan = detail::scanEdges(s.grey, request);
    s.fit = detail::fitRobust(s.scan, model);
    return s;
}

struct NoisyDisk {
    const char* what;
    double radius, level, background, noise;
    double ringWidth = 0.0;
};
CALICENTER_PRINT_CASE(NoisyDisk)

class EdgesBesideStepsUnderNoise : public testing::TestWithParam<NoisyDisk> {};

// Noise alone must not make an edge (a disk's or either of a ring's) look as
// if another step lay beside it: each one left out takes its information
// with it. The lab's heaviest noise (4-8 grey levels on steps of 110-180) is
// where the derivative's noise floor sets the threshold rather than the
// share of the edge's answer; over these disks, rings and noises no edge is
// left out, as over the lab's noisy frames (seeds 2024 and 7, 400 frames,
// some 250 000 edges).
TEST_P(EdgesBesideStepsUnderNoise, LeaveNoEdgeOut) {
    constexpr int kNoises = 10;
    const NoisyDisk& d = GetParam();
    for (int k = 0; k < kNoises; ++k) {
        SCOPED_TRACE(k);
        SceneRecipe s;
        s.circle = {320.37, 240.61, d.radius, d.ringWidth, d.level};
        s.background = d.background;
        s.blurSigma = 0.8;
        s.noiseSigma = d.noise;
        s.seed = 7000 + static_cast<std::uint64_t>(k);
        ScannedCircle scanned = scanAbout(s);
        ASSERT_TRUE(scanned.fit.ok);
        ASSERT_EQ(scanned.fit.model.edges, d.ringWidth > 0.0 ? 2 : 1);
        const size_t before = scanned.scan.candidates.size();
        const detail::RobustFit after =
            detail::withoutEdgesBesideSteps(scanned.grey, scanned.scan, scanned.fit, scanned.wide);
        EXPECT_EQ(scanned.scan.candidates.size(), before);
        EXPECT_EQ(after.used.size(), scanned.fit.used.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, EdgesBesideStepsUnderNoise,
                         testing::Values(NoisyDisk{"small_bright_noise_8", 15.0, 200.0, 60.0, 8.0},
                                         NoisyDisk{"small_dark_noise_6", 15.0, 50.0, 190.0, 6.0},
                                         NoisyDisk{"mid_bright_noise_4", 45.0, 185.0, 70.0, 4.0},
                                         NoisyDisk{"mid_dark_noise_8", 45.0, 60.0, 180.0, 8.0},
                                         NoisyDisk{"large_bright_noise_6", 140.0, 210.0, 45.0, 6.0},
                                         NoisyDisk{"large_dark_noise_8", 140.0, 40.0, 150.0, 8.0},
                                         NoisyDisk{"narrow_bright_ring_noise_8", 45.0, 200.0, 60.0, 8.0, 7.0},
                                         NoisyDisk{"wide_dark_ring_noise_6", 100.0, 50.0, 190.0, 6.0, 30.0}),
                         CaseName());

// The check above must be able to fail: the same look sees a line 4 px wide
// (a fifth of the edge's contrast darker than the disk) running from 1.5 px
// inside a disk's edge along 30 degrees of it, under the lab's usual noise,
// and leaves out the edges beside it.
TEST(EdgesBesideSteps, LeaveOutThoseBesideAFaintLine) {
    SceneRecipe s;
    s.circle = {320.37, 240.61, 45.0, 0.0, 60.0};
    s.background = 190.0;
    s.blurSigma = 0.8;
    s.noiseSigma = 2.0;
    const double inside = s.circle.radius - 3.5;
    s.lines = {{{s.circle.x - 12.0, s.circle.y - inside}, {s.circle.x + 12.0, s.circle.y - inside}, 4.0, 34.0}};
    for (std::uint64_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        s.seed = seed;
        ScannedCircle scanned = scanAbout(s);
        ASSERT_TRUE(scanned.fit.ok);
        const size_t before = scanned.scan.candidates.size();
        detail::withoutEdgesBesideSteps(scanned.grey, scanned.scan, scanned.fit, scanned.wide);
        EXPECT_LT(scanned.scan.candidates.size(), before);
    }
}

// Rings on the accuracy lab's clutter: disks touching or overlapping the
// outline and lines across it, a line running within a few pixels of one
// of the ring's edges along part of it.
struct RingInClutter {
    const char* what;
    SceneRecipe scene;
    measure::CircleMark mark;
    // Of the mean centre error over the noises below: measured with the
    // ring's edges looked at, 0.0004 and 0.0006 px; with them taken in
    // unlooked at, 0.0024 and 0.0025 px (2.7 and 2.0 times the bound's
    // median error). The mean's own spread is about 0.0003 px.
    double meanOffsetTolerance;
};
CALICENTER_PRINT_CASE(RingInClutter)

// The lab's clutter frame under its noise of 2 grey levels, in a frame of
// the given channels.
SceneRecipe ringScene(SceneCircle ring, double background, double blur, int channels, std::vector<SceneCircle> clutter,
                      std::vector<SceneLine> lines) {
    SceneRecipe s = clutterScene(ring, background, blur, std::move(clutter), std::move(lines));
    s.noiseSigma = 2.0;
    s.channels = channels;
    return s;
}

const RingInClutter kRingsInClutter[] = {
    {"dark_ring_in_colour_frame_143_of_seed_7",
     ringScene({307.6955, 286.9970, 118.5653, 31.2810, 40.6424}, 211.5160, 0.5558, 4,
               {{380.0128, 178.0381, 53.6295, 0.0, 224.8253},
                {368.9819, 0.2547, 54.4920, 0.0, 136.8345},
                {270.6453, 129.0421, 55.7304, 0.0, 100.2171},
                {284.8335, 371.6058, 29.6110, 0.0, 10.7758},
                {468.6381, 262.1744, 30.4188, 0.0, 119.4433}},
               {{{205.2772, 316.3413}, {424.2312, 353.5600}, 4.5997, 87.6561},
                {{371.3471, 379.2689}, {101.8358, 443.4797}, 4.2526, 154.9117},
                {{87.0460, 178.7228}, {298.4499, 355.1261}, 2.6616, 105.0430}}),
     {292.2224, 292.5618, 129.8213}, 0.0012},
    {"bright_ring_frame_72_of_seed_1",
     ringScene({491.0687, 245.1826, 103.7264, 34.9977, 209.0517}, 66.3645, 0.8281, 1,
               {{612.9069, 211.8403, 39.5100, 0.0, 66.8162},
                {633.0024, 268.6724, 50.3014, 0.0, 110.8398},
                {495.7230, 87.5171, 41.1888, 0.0, 59.0173}},
               {{{553.7501, 8.3580}, {491.1900, 366.4079}, 3.4271, 64.0839},
                {{207.0158, 69.9362}, {99.5239, 310.2502}, 4.0661, 153.6512},
                {{565.4364, 358.2474}, {169.1862, 474.5650}, 3.3952, 180.1462}}),
     {495.6457, 256.7895, 105.2791}, 0.0015},
};

class RingBesideClutter : public testing::TestWithParam<RingInClutter> {};

// The fault: a ring's edges were never looked at for another step beside
// them, as a disk's were; the steps of the lines and disks within a few
// pixels of either edge pushed runs of its edges along their rays, and the
// ring's centre went two to three times its bound off on average over the
// noise, as the lab's clutter rings did (1.7-1.8 times their bound at
// errors 1.15-1.24 times their own sigma, seeds 7 and 1).
TEST_P(RingBesideClutter, WasPulledByStepsBesideItsEdges) {
    constexpr int kNoises = 20;
    const RingInClutter& c = GetParam();
    SceneRecipe s = c.scene;
    cv::Point2d offset(0.0, 0.0);
    for (int k = 0; k < kNoises; ++k) {
        s.seed = 1000 + static_cast<std::uint64_t>(k);
        const measure::CircleMeasurement m = measure::refineCircle(renderScene(s), c.mark);
        ASSERT_TRUE(m.found) << m.reason;
        EXPECT_EQ(m.shape, measure::CircleShape::Ring);
        offset += cv::Point2d(m.x - s.circle.x, m.y - s.circle.y) / kNoises;
    }
    EXPECT_LE(std::hypot(offset.x, offset.y), c.meanOffsetTolerance) << offset;
}

INSTANTIATE_TEST_SUITE_P(Lab, RingBesideClutter, testing::ValuesIn(kRingsInClutter), CaseName());

}  // namespace

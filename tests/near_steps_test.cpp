#include "measure/measure_detail.h"
#include "scene.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <cstdint>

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
    s.wide = circle.radius >= detail::kWideFromRadius;
    detail::ScanRequest request;
    request.centre = {circle.x, circle.y};
    request.inner = circle.radius - kHalfBand;
    request.outer = circle.radius + kHalfBand;
    request.wideSmoothing = s.wide;
    s.scan = detail::scanEdges(s.grey, request);
    detail::CircleModel model;
    model.centre = request.centre;
    model.radius[0] = circle.radius;
    model.sign[0] = circle.level > scene.background ? -1 : +1;  // outwards: -1 bright to dark
    s.fit = detail::fitRobust(s.scan, model);
    return s;
}

struct NoisyDisk {
    const char* what;
    double radius, level, background, noise;
};
CALICENTER_PRINT_CASE(NoisyDisk)

class EdgesBesideStepsUnderNoise : public testing::TestWithParam<NoisyDisk> {};

// Noise alone must not make an edge look as if another step lay beside it:
// each one left out takes its information with it. The lab's heaviest noise
// (4-8 grey levels on steps of 110-180) is where the derivative's noise floor
// sets the threshold rather than the share of the edge's answer; over these
// disks and noises no edge is left out, as over the lab's noisy frames
// (seeds 2024 and 7, 400 frames, some 250 000 edges).
TEST_P(EdgesBesideStepsUnderNoise, LeaveNoEdgeOut) {
    constexpr int kNoises = 10;
    const NoisyDisk& d = GetParam();
    for (int k = 0; k < kNoises; ++k) {
        SCOPED_TRACE(k);
        SceneRecipe s;
        s.circle = {320.37, 240.61, d.radius, 0.0, d.level};
        s.background = d.background;
        s.blurSigma = 0.8;
        s.noiseSigma = d.noise;
        s.seed = 7000 + static_cast<std::uint64_t>(k);
        ScannedCircle scanned = scanAbout(s);
        ASSERT_TRUE(scanned.fit.ok);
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
                                         NoisyDisk{"large_dark_noise_8", 140.0, 40.0, 150.0, 8.0}),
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

}  // namespace

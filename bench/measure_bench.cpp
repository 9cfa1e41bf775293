// Time of the circle measurement on one core: refineCircle from a hand's
// mark at several radii, and findCircles on a 1280 x 720 frame. The lab's
// images (bench/accuracy) give the frames; a circle is measured per
// iteration, so the time per iteration is the time per circle.

#include "lab_cases.h"
#include "measure/circle_measure.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include <initializer_list>
#include <vector>

namespace {

struct Marked {
    cv::Mat frame;
    CircleMark mark;
};

// The lab's own images, cycled through, so that the figure is the mean
// over the conditions rather than one frame's luck.
std::vector<Marked> labFrames(std::initializer_list<LabCondition> conditions, int perCondition)
{
    std::vector<Marked> frames;
    for (LabCondition condition : conditions)
        for (const LabCase& lab : makeLabCases(condition, perCondition))
            frames.push_back({renderScene(lab.scene), lab.mark});
    return frames;
}

void refine(benchmark::State& state, const std::vector<Marked>& frames)
{
    cv::setNumThreads(1);
    size_t k = 0;
    for (auto _ : state) {
        const Marked& m = frames[k++ % frames.size()];
        CircleMeasurement result = refineCircle(m.frame, m.mark);
        benchmark::DoNotOptimize(result.x);
    }
    cv::setNumThreads(-1);
}

void find(benchmark::State& state)
{
    cv::setNumThreads(1);
    SceneSpec scene;
    scene.size = {1280, 720};
    scene.circle = {500.3, 330.7, 120.0, 0.0, 200.0};
    scene.clutter = {{900.6, 200.2, 60.0, 0.0, 170.0}, {1050.1, 520.9, 35.0, 10.0, 210.0}, {200.4, 600.3, 25.0, 0.0, 20.0}};
    scene.blurSigma = 0.8;
    scene.noiseSigma = 2.0;
    const cv::Mat frame = renderScene(scene);
    for (auto _ : state) {
        std::vector<CircleProposal> found = findCircles(frame);
        benchmark::DoNotOptimize(found.data());
    }
    cv::setNumThreads(-1);
}

}  // namespace

// Radii 15-150 px on 640 x 480: every condition but the small and the large radii.
BENCHMARK_CAPTURE(refine, radius_15_150,
                  labFrames({LabCondition::Clean, LabCondition::Noisy, LabCondition::Blurred, LabCondition::Gradient,
                             LabCondition::Occluded, LabCondition::Clutter, LabCondition::Partial},
                            6))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refine, radius_5_12, labFrames({LabCondition::Small}, 12))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refine, radius_200_400, labFrames({LabCondition::Large}, 12))->Unit(benchmark::kMillisecond);
BENCHMARK(find)->Name("findCircles/1280x720")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

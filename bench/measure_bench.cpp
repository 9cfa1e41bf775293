// The cost of measuring a circle: refineCircle per radius from a rough mark,
// and findCircles on a 1280 x 720 frame, on one core (OpenCV's threads off).

#include "measure/circle_measure.h"
#include "scene.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <iterator>
#include <vector>

namespace measure = calicenter::measure;

namespace {

constexpr int kFrames = 8;  // sub-pixel positions cycled through

struct Case {
    cv::Mat frame;
    measure::CircleMark mark;
};

// Sub-pixel positions of a disk of about the radius, each with a rough mark;
// adjust, when given, changes the scene (its colour, its level) first.
std::vector<Case> refineCases(double radius, void (*adjust)(SceneRecipe&) = nullptr) {
    std::vector<Case> cases;
    const cv::Size size = radius > 200.0 ? cv::Size(1280, 1024) : cv::Size(640, 480);
    for (int i = 0; i < kFrames; ++i) {
        SceneRecipe scene;
        scene.size = size;
        scene.circle = {size.width / 2.0 + 0.13 * i, size.height / 2.0 - 0.07 * i, radius + 0.11 * i};
        scene.blurSigma = 1.0;
        scene.noiseSigma = 4.0;
        scene.seed = 1 + i;
        if (adjust != nullptr) {
            adjust(scene);
        }
        const double off = 0.1 * radius;
        cases.push_back({renderScene(scene), {scene.circle.x + off * std::cos(i), scene.circle.y + off * std::sin(i),
                                              radius * (0.9 + 0.025 * i)}});
    }
    return cases;
}

// refineCircle over the cases in turn, on one thread; "refused": the share
// of the calls that found nothing (a refusal is timed as it happens, and
// counted, so that a timing never hides one).
void timeRefine(benchmark::State& state, const std::vector<Case>& cases) {
    cv::setNumThreads(1);
    size_t i = 0;
    double refused = 0.0;
    for (auto _ : state) {
        const Case& c = cases[i++ % cases.size()];
        measure::CircleMeasurement m = measure::refineCircle(c.frame, c.mark);
        refused += m.found ? 0.0 : 1.0;
        benchmark::DoNotOptimize(m);
    }
    state.counters["refused"] = benchmark::Counter(refused, benchmark::Counter::kAvgIterations);
    cv::setNumThreads(-1);
}

void refine(benchmark::State& state) { timeRefine(state, refineCases(static_cast<double>(state.range(0)))); }
BENCHMARK(refine)->Name("measure/refine/radius")->Arg(15)->Arg(40)->Arg(80)->Arg(150)->Arg(200)->Arg(300)->Arg(400)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The refinement's costlier situations beside the plain disk: a colour frame
// (each channel checked), a disk the frame clips, and a dot fitted whole.
struct Situation {
    const char* name;
    double radius;
    void (*adjust)(SceneRecipe&);
};
const Situation kSituations[] = {
    {"colour", 60.0, [](SceneRecipe& s) { s.channels = 3; }},
    {"colour-lateral", 60.0,
     [](SceneRecipe& s) {
         // Magnified about the frame's corner: the channels' centres 1.6 px apart.
         s.channels = 3;
         s.lateralColour = 0.002;
         s.lateralCentre = {0.0, 0.0};
     }},
    {"clipped", 60.0, [](SceneRecipe& s) { s.circle.level = 330.0; }},
    {"dot", 3.5, nullptr},
};

void refineSituation(benchmark::State& state) {
    const Situation& situation = kSituations[state.range(0)];
    state.SetLabel(situation.name);
    timeRefine(state, refineCases(situation.radius, situation.adjust));
}
BENCHMARK(refineSituation)->Name("measure/refine/situation")->DenseRange(0, std::size(kSituations) - 1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void find(benchmark::State& state) {
    cv::setNumThreads(1);
    SceneRecipe scene;
    scene.size = {1280, 720};
    scene.circle = {400.3, 300.6, 80.2};
    scene.clutter.push_back({900.7, 420.2, 40.4, 0.0, 160.0});
    scene.clutter.push_back({700.2, 150.9, 8.3, 0.0, 220.0});
    scene.lines.push_back({{0.0, 650.0}, {1280.0, 600.0}, 3.0, 120.0});
    scene.blurSigma = 1.0;
    scene.noiseSigma = 4.0;
    const cv::Mat frame = renderScene(scene);
    for (auto _ : state) {
        std::vector<measure::CircleProposal> found = measure::findCircles(frame);
        benchmark::DoNotOptimize(found);
    }
    cv::setNumThreads(-1);
}
BENCHMARK(find)->Name("measure/find/1280x720")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

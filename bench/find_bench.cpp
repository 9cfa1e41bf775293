// Proposing circles without a mark, side by side: findCircles, OpenCV's
// HoughCircles (HOUGH_GRADIENT and HOUGH_GRADIENT_ALT) and, where the
// contrib module is built, ximgproc::EdgeDrawing's circle detector, on the
// same frames: rendered scenes with known circles (radii 8-150 px, noise, an
// illumination ramp, lines), real photos tiled to size, and blurred noise
// with no circle at all. Each detector on each frame with one thread and with
// OpenCV's default count. Counters: recall within 0.5 and 2 px, proposals
// that match no circle, the median centre error of those that do, and the
// median of those circles' Cramer-Rao bounds (what no unbiased measurement
// beats on the frame's noise), so that the error can be read against it.
// After Google Benchmark's report a Markdown table gives the medians over the
// repetitions, and a second one findCircles' proposal stage alone (the edge
// chains and their candidates, before any refinement) on one thread beside
// one Sobel pass over the frame (both derivatives, 3 x 3, 8-bit to 16-bit)
// and Edge Drawing's circle detector. Run by scripts/bench-find.sh; findCircles is asked for as
// many circles as it gives (the count would otherwise decide the recall),
// and for its default count, as --find asks.

#include "crlb.h"
#include "measure/arc_proposals.h"
#include "measure/circle_measure.h"
#include "measure/measure_detail.h"
#include "scene.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#ifdef CALICENTER_HAVE_EDGE_DRAWING
#include <opencv2/ximgproc/edge_drawing.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace measure = calicenter::measure;

namespace {

struct Truth {
    double x, y, radius;
    double bound;  // the median centre error at the Cramer-Rao bound, px
};

// The noise's draw of the timed scenes.
constexpr int kSceneSeed = 3;

struct BenchFrame {
    std::string name;
    std::function<cv::Mat(std::vector<Truth>&)> make;  // fills the truth where it is known
    std::function<cv::Mat(int)> redraw;                // a rendered scene under another draw of its noise
    bool known = false;   // the truth lists every circle, so unmatched proposals are false
    bool texture = false; // no circle at all: every proposal is false
    cv::Mat frame;
    std::vector<Truth> truth;
};

// Circles in a grid of cells, radii stepping geometrically from 8 px to what
// the cell holds (150 px at most), bright and dark, off the pixel grid; lines
// along the cells' borders, a ramp, blur and noise. The noise's seed alone
// changes from draw to draw.
SceneRecipe gridRecipe(cv::Size size, int columns, int rows, int noiseSeed) {
    SceneRecipe scene;
    scene.size = size;
    scene.background = 100.0;
    scene.blurSigma = 1.0;
    scene.noiseSigma = 3.0;
    scene.gradient = {0.01, 0.006};
    scene.seed = noiseSeed;
    const double cellW = size.width / double(columns), cellH = size.height / double(rows);
    const double largest = std::min(150.0, std::min(cellW, cellH) / 2.0 - 12.0);
    const int count = columns * rows;
    cv::RNG rng(17);
    std::vector<SceneCircle> circles;
    for (int k = 0; k < count; ++k) {
        const double radius = 8.0 * std::pow(largest / 8.0, double(k % 8) / 7.0) + rng.uniform(0.0, 0.5);
        const double x = (k % columns + 0.5) * cellW + rng.uniform(-0.5, 0.5) * (cellW / 2.0 - radius - 6.0);
        const double y = (k / columns + 0.5) * cellH + rng.uniform(-0.5, 0.5) * (cellH / 2.0 - radius - 6.0);
        circles.push_back({x, y, radius, 0.0, k % 2 == 0 ? 190.0 : 20.0});
    }
    scene.circle = circles.front();
    scene.clutter.assign(circles.begin() + 1, circles.end());
    for (int r = 1; r < rows; ++r) {
        scene.lines.push_back({{0.0, r * cellH}, {double(size.width), r * cellH + 3.0}, 2.0, 160.0});
    }
    return scene;
}

// Every circle of the scene with its bound, the others and the lines drawn
// as they are; the bound does not depend on the noise's draw.
std::vector<Truth> truthOf(const SceneRecipe& scene) {
    std::vector<SceneCircle> circles = {scene.circle};
    circles.insert(circles.end(), scene.clutter.begin(), scene.clutter.end());
    std::vector<Truth> truth;
    for (size_t k = 0; k < circles.size(); ++k) {
        SceneRecipe one = scene;
        one.circle = circles[k];
        one.clutter = circles;
        one.clutter.erase(one.clutter.begin() + static_cast<std::ptrdiff_t>(k));
        truth.push_back({circles[k].x, circles[k].y, circles[k].radius, centreBound(one).medianError});
    }
    return truth;
}

cv::Mat tiledPhoto(cv::Size size) {
    const cv::Mat photo = cv::imread(CALICENTER_SOURCE_DIR "/bench/accuracy/data/coin-middle.png", cv::IMREAD_GRAYSCALE);
    cv::Mat frame(size, CV_8UC1);
    if (photo.empty()) {
        return cv::Mat();
    }
    for (int y = 0; y < size.height; y += photo.rows) {
        for (int x = 0; x < size.width; x += photo.cols) {
            const cv::Rect to(x, y, std::min(photo.cols, size.width - x), std::min(photo.rows, size.height - y));
            photo(cv::Rect(0, 0, to.width, to.height)).copyTo(frame(to));
        }
    }
    return frame;
}

// Blurred noise, as in the measuring tests: edges everywhere, no circle.
cv::Mat texture(cv::Size size) {
    cv::Mat noise(size, CV_8UC1);
    cv::RNG(11).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(), 1.5);
    return noise;
}

std::vector<BenchFrame>& frames() {
    static std::vector<BenchFrame> all = [] {
        std::vector<BenchFrame> f;
        auto add = [&](const char* name, std::function<cv::Mat(std::vector<Truth>&)> make, bool known, bool texture) {
            BenchFrame frame;
            frame.name = name;
            frame.make = std::move(make);
            frame.known = known;
            frame.texture = texture;
            f.push_back(std::move(frame));
        };
        auto scene = [&](const char* name, cv::Size size, int columns, int rows) {
            add(name, [=](std::vector<Truth>& t) {
                const SceneRecipe recipe = gridRecipe(size, columns, rows, kSceneSeed);
                t = truthOf(recipe);
                return renderScene(recipe);
            }, true, false);
            f.back().redraw = [=](int seed) { return renderScene(gridRecipe(size, columns, rows, seed)); };
        };
        scene("scene_640x480", {640, 480}, 4, 3);
        scene("scene_1280x720", {1280, 720}, 6, 4);
        scene("scene_1920x1080", {1920, 1080}, 8, 5);
        scene("scene_5472x3648", {5472, 3648}, 8, 8);
        add("coins_1920x1080", [](std::vector<Truth>&) { return tiledPhoto({1920, 1080}); }, false, false);
        add("coins_2448x2048", [](std::vector<Truth>&) { return tiledPhoto({2448, 2048}); }, false, false);
        add("texture_2448x2048", [](std::vector<Truth>&) { return texture({2448, 2048}); }, false, true);
        add("texture_5472x3648", [](std::vector<Truth>&) { return texture({5472, 3648}); }, false, true);
        return f;
    }();
    return all;
}

const BenchFrame& frameNamed(BenchFrame& f) {
    if (f.frame.empty()) {
        f.frame = f.make(f.truth);
    }
    return f;
}

struct Circle {
    double x, y, radius;
};

using Detector = std::function<std::vector<Circle>(const cv::Mat&)>;

struct Peer {
    const char* name;
    Detector detect;
    // The plain gradient method takes minutes where edges are dense: more
    // than 5 min on the noise at 2448 x 2048, 790 s on the tiled coins at
    // 2448 x 2048 and 112 s at 1920 x 1080 (one thread, measured once), so
    // it runs on the rendered scenes only.
    bool onDenseEdges;
};

int shorterHalf(const cv::Mat& frame) { return std::min(frame.cols, frame.rows) / 2; }

std::vector<Circle> ours(const cv::Mat& frame, int count) {
    measure::FindOptions options;
    options.maxCount = count;
    std::vector<Circle> out;
    for (const measure::CircleProposal& p : measure::findCircles(frame, options)) {
        out.push_back({p.refined.x, p.refined.y, p.refined.radius});
    }
    return out;
}

// The stock detectors as their documentation sets them up for a frame of
// unknown circles: a 5 x 5 Gaussian first, radii from 5 px to half the
// shorter side, centres at least the smallest radius apart.
std::vector<Circle> hough(const cv::Mat& frame, int method) {
    cv::Mat smooth;
    cv::GaussianBlur(frame, smooth, cv::Size(5, 5), 0.0);
    std::vector<cv::Vec3f> found;
    if (method == cv::HOUGH_GRADIENT) {
        cv::HoughCircles(smooth, found, method, 1.0, 5.0, 100.0, 30.0, 5, shorterHalf(frame));
    } else {
        cv::HoughCircles(smooth, found, method, 1.5, 5.0, 300.0, 0.8, 5, shorterHalf(frame));
    }
    std::vector<Circle> out;
    for (const cv::Vec3f& c : found) {
        out.push_back({c[0], c[1], c[2]});
    }
    return out;
}

#ifdef CALICENTER_HAVE_EDGE_DRAWING
std::vector<Circle> edCircles(const cv::Mat& frame) {
    cv::Ptr<cv::ximgproc::EdgeDrawing> ed = cv::ximgproc::createEdgeDrawing();
    ed->detectEdges(frame);
    std::vector<cv::Vec6d> found;
    ed->detectEllipses(found);
    std::vector<Circle> out;
    for (const cv::Vec6d& e : found) {
        // Circles carry their radius in [2], ellipses their half-axes in [3] and [4].
        if (e[2] > 0.0) {
            out.push_back({e[0], e[1], e[2]});
        }
    }
    return out;
}
#endif

const std::vector<Peer>& peers() {
    static const std::vector<Peer> all = {
        {"findCircles", [](const cv::Mat& f) { return ours(f, 1000); }, true},
        // As --find and the window ask: the default count.
        {"findCircles default count", [](const cv::Mat& f) { return ours(f, measure::FindOptions{}.maxCount); }, true},
#ifdef CALICENTER_HAVE_EDGE_DRAWING
        {"EDCircles", edCircles, true},
#endif
        {"HoughGradient", [](const cv::Mat& f) { return hough(f, cv::HOUGH_GRADIENT); }, false},
        {"HoughGradientAlt", [](const cv::Mat& f) { return hough(f, cv::HOUGH_GRADIENT_ALT); }, false},
    };
    return all;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Score {
    double recall05 = 0.0, recall2 = 0.0, falseCount = 0.0, medianError = 0.0, medianBound = 0.0;
};

bool sameSize(const Circle& c, const Truth& t) { return std::abs(c.radius - t.radius) <= std::max(2.0, 0.1 * t.radius); }

// The distance from each true circle to the nearest proposal of its size
// (infinite where there is none), in the truth's order.
std::vector<double> nearestErrors(const std::vector<Truth>& truth, const std::vector<Circle>& found) {
    std::vector<double> nearest;
    for (const Truth& t : truth) {
        double best = std::numeric_limits<double>::infinity();
        for (const Circle& c : found) {
            if (sameSize(c, t)) {
                best = std::min(best, std::hypot(c.x - t.x, c.y - t.y));
            }
        }
        nearest.push_back(best);
    }
    return nearest;
}

// A true circle counts as found within this distance, for the centre errors.
constexpr double kMatchedPx = 2.0;

Score scoreOf(const BenchFrame& f, const std::vector<Circle>& found) {
    Score s;
    if (f.texture) {
        s.falseCount = double(found.size());
        return s;
    }
    if (!f.known) {
        return s;
    }
    const std::vector<double> nearest = nearestErrors(f.truth, found);
    std::vector<double> errors, bounds;
    int within05 = 0, within2 = 0;
    for (size_t k = 0; k < nearest.size(); ++k) {
        within05 += nearest[k] <= 0.5;
        within2 += nearest[k] <= kMatchedPx;
        if (nearest[k] <= kMatchedPx) {
            errors.push_back(nearest[k]);
            bounds.push_back(f.truth[k].bound);
        }
    }
    for (const Circle& c : found) {
        const bool matches = std::any_of(f.truth.begin(), f.truth.end(), [&](const Truth& t) {
            return sameSize(c, t) && std::hypot(c.x - t.x, c.y - t.y) <= kMatchedPx;
        });
        s.falseCount += !matches;
    }
    s.recall05 = 100.0 * within05 / double(f.truth.size());
    s.recall2 = 100.0 * within2 / double(f.truth.size());
    s.medianError = median(errors);
    s.medianBound = median(bounds);
    return s;
}

// A frame that could not be made (the photo missing) skips its benchmark.
bool skippedWithoutFrame(benchmark::State& state, const BenchFrame& frame) {
    if (frame.frame.empty()) {
        state.SkipWithError("frame could not be made");
    }
    return frame.frame.empty();
}

void run(benchmark::State& state, BenchFrame* f, const Peer* peer, int threads) {
    const BenchFrame& frame = frameNamed(*f);
    if (skippedWithoutFrame(state, frame)) {
        return;
    }
    cv::setNumThreads(threads);
    std::vector<Circle> found;
    for (auto _ : state) {
        found = peer->detect(frame.frame);
        benchmark::DoNotOptimize(found);
    }
    cv::setNumThreads(-1);
    const Score s = scoreOf(frame, found);
    state.counters["found"] = double(found.size());
    state.counters["false"] = s.falseCount;
    if (frame.known) {
        state.counters["recall05"] = s.recall05;
        state.counters["recall2"] = s.recall2;
        state.counters["error"] = s.medianError;
        state.counters["bound"] = s.medianBound;
    }
}

// findCircles' proposal stage, the frame's grey statistics (and, for a frame
// other than 8-bit grey, its grey) made before the clock starts, as
// findCircles makes them for the refinements too.
void runProposals(benchmark::State& state, BenchFrame* f) {
    const BenchFrame& frame = frameNamed(*f);
    if (skippedWithoutFrame(state, frame)) {
        return;
    }
    cv::setNumThreads(1);
    namespace detail = measure::detail;
    const detail::GreyFrame grey = detail::greyStatistics(frame.frame);
    detail::ArcSearch search;
    search.minRadius = measure::FindOptions{}.minRadius;
    search.maxRadius = shorterHalf(frame.frame);
    std::vector<detail::ArcCandidate> candidates;
    for (auto _ : state) {
        detail::proposeCircles(frame.frame, grey, search, candidates);
        benchmark::DoNotOptimize(candidates);
    }
    cv::setNumThreads(-1);
    state.counters["candidates"] = double(candidates.size());
}

// One gradient pass, the unit the proposal stage is measured in.
void runSobel(benchmark::State& state, BenchFrame* f) {
    const BenchFrame& frame = frameNamed(*f);
    if (skippedWithoutFrame(state, frame)) {
        return;
    }
    cv::setNumThreads(1);
    cv::Mat dx, dy;
    for (auto _ : state) {
        cv::Sobel(frame.frame, dx, CV_16S, 1, 0);
        cv::Sobel(frame.frame, dy, CV_16S, 0, 1);
        benchmark::DoNotOptimize(dx.data);
        benchmark::DoNotOptimize(dy.data);
    }
    cv::setNumThreads(-1);
}

// One draw of the noise puts a dozen circles' median error anywhere between
// about 0.7 and 1.4 times what a hundred draws agree on (at 640 x 480), so
// the scenes' centre errors are also pooled over fresh draws of their
// noise, the circles where they were: findCircles with no count limit, one
// thread, run once and not timed for the table.
constexpr int kNoiseDraws = 20;

void runDraws(benchmark::State& state, BenchFrame* f) {
    const BenchFrame& frame = frameNamed(*f);
    cv::setNumThreads(1);
    std::vector<double> errors, bounds, ratios;
    int missed = 0;
    for (auto _ : state) {
        errors.clear();
        bounds.clear();
        ratios.clear();
        missed = 0;
        for (int draw = 1; draw <= kNoiseDraws; ++draw) {
            const std::vector<double> nearest = nearestErrors(frame.truth, ours(f->redraw(kSceneSeed + draw), 1000));
            for (size_t k = 0; k < nearest.size(); ++k) {
                if (nearest[k] > kMatchedPx) {
                    ++missed;
                    continue;
                }
                errors.push_back(nearest[k]);
                bounds.push_back(frame.truth[k].bound);
                ratios.push_back(nearest[k] / frame.truth[k].bound);
            }
        }
    }
    cv::setNumThreads(-1);
    state.counters["draws"] = kNoiseDraws;
    state.counters["matched"] = double(errors.size());
    state.counters["missed"] = missed;
    state.counters["error"] = median(errors);
    state.counters["bound"] = median(bounds);
    state.counters["ratio"] = median(ratios);
}

// The Markdown table: one row per frame, each peer's time on one thread and
// on all, then its counters.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) {
                continue;
            }
            Samples& s = samples_[r.run_name.function_name];
            s.ms.push_back(r.GetAdjustedRealTime());
            for (const auto& [key, counter] : r.counters) {
                s.counters[key] = counter.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n| frame | detector | 1 thread ms | all threads ms | found | recall 0.5 px %% | recall 2 px %% "
                    "| false | centre error median px | bound median px |\n|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        for (const BenchFrame& f : frames()) {
            for (const Peer& p : peers()) {
                const std::string base = std::string("find/") + f.name + "/" + p.name;
                const auto one = samples_.find(base + "/threads:1");
                const auto all = samples_.find(base + "/threads:all");
                if (one == samples_.end() && all == samples_.end()) {
                    continue;
                }
                const Samples& any = one != samples_.end() ? one->second : all->second;
                auto ms = [&](const auto& it) {
                    return it == samples_.end() ? std::string("—") : format("%.0f", median(it->second.ms));
                };
                auto counter = [&](const char* key, const char* fmt) {
                    const auto c = any.counters.find(key);
                    return c == any.counters.end() ? std::string("—") : format(fmt, c->second);
                };
                std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", f.name.c_str(), p.name,
                            ms(one).c_str(), ms(all).c_str(), counter("found", "%.0f").c_str(),
                            counter("recall05", "%.0f").c_str(), counter("recall2", "%.0f").c_str(),
                            counter("false", "%.0f").c_str(), counter("error", "%.3f").c_str(),
                            counter("bound", "%.3f").c_str());
            }
        }
        std::printf("\n| frame | proposal stage ms | candidates | Sobel pass ms | stage / Sobel | EDCircles ms "
                    "|\n|---|---:|---:|---:|---:|---:|\n");
        for (const BenchFrame& f : frames()) {
            const auto stage = samples_.find("stage/" + f.name + "/proposals");
            const auto sobel = samples_.find("stage/" + f.name + "/sobel");
            const auto peer = samples_.find("find/" + f.name + "/EDCircles/threads:1");
            if (stage == samples_.end() || sobel == samples_.end()) {
                continue;
            }
            const double stageMs = median(stage->second.ms), sobelMs = median(sobel->second.ms);
            const auto candidates = stage->second.counters.find("candidates");
            std::printf("| %s | %.1f | %s | %.2f | %.1f | %s |\n", f.name.c_str(), stageMs,
                        candidates == stage->second.counters.end() ? "—" : format("%.0f", candidates->second).c_str(),
                        sobelMs, stageMs / sobelMs,
                        peer == samples_.end() ? "—" : format("%.1f", median(peer->second.ms)).c_str());
        }
        std::printf("\n| frame | noise draws | circles matched | missed | centre error median px | bound median px "
                    "| error / bound median |\n|---|---:|---:|---:|---:|---:|---:|\n");
        for (const BenchFrame& f : frames()) {
            const auto draws = samples_.find("draws/" + f.name);
            if (draws == samples_.end()) {
                continue;
            }
            const std::map<std::string, double>& c = draws->second.counters;
            std::printf("| %s | %.0f | %.0f | %.0f | %.4f | %.4f | %.2f |\n", f.name.c_str(), c.at("draws"),
                        c.at("matched"), c.at("missed"), c.at("error"), c.at("bound"), c.at("ratio"));
        }
    }

private:
    struct Samples {
        std::vector<double> ms;
        std::map<std::string, double> counters;
    };
    static std::string format(const char* fmt, double v) {
        char text[64];
        std::snprintf(text, sizeof text, fmt, v);
        return text;
    }
    std::map<std::string, Samples> samples_;
};

}  // namespace

int main(int argc, char** argv) {
    for (BenchFrame& f : frames()) {
        for (const Peer& p : peers()) {
            if (!f.known && !p.onDenseEdges) {
                continue;
            }
            for (const auto& [threads, name] : {std::pair{1, "threads:1"}, std::pair{-1, "threads:all"}}) {
                benchmark::RegisterBenchmark((std::string("find/") + f.name + "/" + p.name + "/" + name).c_str(), run,
                                             &f, &p, threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(1);
            }
        }
    }
    for (BenchFrame& f : frames()) {
        benchmark::RegisterBenchmark(("stage/" + f.name + "/proposals").c_str(), runProposals, &f)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.2);
        benchmark::RegisterBenchmark(("stage/" + f.name + "/sobel").c_str(), runSobel, &f)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.2);
    }
    for (BenchFrame& f : frames()) {
        if (f.redraw) {
            benchmark::RegisterBenchmark(("draws/" + f.name).c_str(), runDraws, &f)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1)
                ->Repetitions(1);
        }
    }
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

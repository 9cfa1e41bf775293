// Times refineCircle on the frames write_lab_frames.cpp wrote, one OpenCV
// thread: per image the median of the repeats, in ms, with what was found
// (to 17 digits, so two builds' answers can be compared for identity).
// Built by scripts/bench-refine-vs.sh against each build's measuring library;
// it compiles against interfaces both with and without the lens option and
// the library's namespace.

#include "measure/circle_measure.h"

#include <opencv2/core/persistence.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace calicenter::measure {}
using namespace calicenter::measure;

#if __has_include("measure/lens_model.h")
#define REFINE_TIMING_HAS_LENS 1
#endif

namespace {

RefineOptions optionsOf(const cv::FileNode& node) {
    RefineOptions options;
#ifdef REFINE_TIMING_HAS_LENS
    if (!node["cameraMatrix"].empty()) {
        Lens lens;
        cv::Mat matrix;
        node["cameraMatrix"] >> matrix;
        lens.cameraMatrix = cv::Matx33d(matrix);
        node["distortion"] >> lens.distortion;
        node["imageSize"] >> lens.imageSize;
        options.lens = lens;
    }
#else
    (void)node;
#endif
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s REPEATS FILE...\n", argv[0]);
        return 2;
    }
    const int repeats = std::max(1, std::atoi(argv[1]));
    cv::setNumThreads(1);
    for (int f = 2; f < argc; ++f) {
        cv::FileStorage fs(argv[f], cv::FileStorage::READ);
        if (!fs.isOpened()) {
            std::fprintf(stderr, "cannot read %s\n", argv[f]);
            return 1;
        }
        const std::string condition = fs["condition"];
        int index = 0;
        for (const cv::FileNode& node : fs["cases"]) {
            cv::Mat frame;
            std::vector<double> mark;
            node["frame"] >> frame;
            node["mark"] >> mark;
            CircleMark circleMark;
            circleMark.x = mark.at(0);
            circleMark.y = mark.at(1);
            circleMark.radius = mark.at(2);
            const RefineOptions options = optionsOf(node);
            std::vector<double> ms;
            CircleMeasurement m;
            for (int r = 0; r < repeats; ++r) {
                const auto start = std::chrono::steady_clock::now();
                m = refineCircle(frame, circleMark, options);
                ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
            std::printf("%s %d %.4f %d %.17g %.17g %.17g\n", condition.c_str(), index++, ms[ms.size() / 2],
                        m.found ? 1 : 0, m.x, m.y, m.radius);
        }
    }
    return 0;
}

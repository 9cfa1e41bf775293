// Writes the accuracy lab's frames and marks, a file per condition, for
// refine_timing.cpp to time the refinement on: the same frames for builds
// whose measuring library's interface differs (scripts/bench-refine-vs.sh).

#include "lab_cases.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

template <typename T>
void put(std::ostream& out, const T& value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// The record refine_timing.cpp reads: the frame's size, type and pixels, the
// mark, and the lens where there is one.
void writeCase(std::ostream& out, const cv::Mat& frame, const LabCase& lab) {
    put(out, frame.rows);
    put(out, frame.cols);
    put(out, frame.type());
    for (int y = 0; y < frame.rows; ++y) {
        out.write(frame.ptr<char>(y), static_cast<std::streamsize>(frame.cols * frame.elemSize()));
    }
    put(out, lab.mark.x);
    put(out, lab.mark.y);
    put(out, lab.mark.radius);
    put(out, static_cast<int>(lab.options.lens.has_value()));
    if (lab.options.lens) {
        put(out, lab.options.lens->cameraMatrix);
        put(out, static_cast<int>(lab.options.lens->distortion.size()));
        for (double d : lab.options.lens->distortion) {
            put(out, d);
        }
        put(out, lab.options.lens->imageSize);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::cerr << "usage: " << argv[0] << " DIR [IMAGES_PER_CONDITION [SEED]]\n";
        return 2;
    }
    const std::string dir = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 30;
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2024;
    std::vector<LabCondition> every(std::begin(kAllConditions), std::end(kAllConditions));
    every.insert(every.end(), std::begin(kSituations), std::end(kSituations));
    for (LabCondition condition : every) {
        const std::string path = dir + "/" + conditionName(condition) + ".frames";
        std::ofstream out(path, std::ios::binary);
        out << conditionName(condition) << "\n";
        for (const LabCase& lab : makeLabCases(condition, count, seed)) {
            writeCase(out, renderScene(lab.scene), lab);
        }
        if (!out) {
            std::cerr << "cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}

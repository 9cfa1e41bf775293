// Writes the accuracy lab's frames and marks, a file per condition, for
// refine_timing.cpp to time the refinement on: the same frames for builds
// whose measuring library's interface differs (scripts/bench-refine-vs.sh).

#include "lab_cases.h"

#include <opencv2/core/persistence.hpp>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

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
        const std::string path = dir + "/" + conditionName(condition) + ".yml.gz";
        cv::FileStorage fs(path, cv::FileStorage::WRITE | cv::FileStorage::BASE64);
        if (!fs.isOpened()) {
            std::cerr << "cannot write " << path << "\n";
            return 1;
        }
        fs << "condition" << conditionName(condition) << "cases" << "[";
        for (const LabCase& lab : makeLabCases(condition, count, seed)) {
            fs << "{" << "frame" << renderScene(lab.scene);
            fs << "mark" << std::vector<double>{lab.mark.x, lab.mark.y, lab.mark.radius};
            if (lab.options.lens) {
                fs << "cameraMatrix" << cv::Mat(lab.options.lens->cameraMatrix);
                fs << "distortion" << lab.options.lens->distortion;
                fs << "imageSize" << lab.options.lens->imageSize;
            }
            fs << "}";
        }
        fs << "]";
    }
    return 0;
}

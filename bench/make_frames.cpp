// Writes a repeatability study's frames: a bright disk on a dark ground whose
// centre wanders by a known jitter and drifts slowly, with sensor noise, as
// PNG files and, when asked, as one lossless video. Prints the mark (the
// circle as first placed) as "X,Y,R" for --circle.
//
//   make_frames DIR COUNT [--size WxH] [--jitter PX] [--drift PX] [--noise GREY]
//               [--distinct N] [--video FILE] [--seed S]
//
// --distinct N renders N frames and hard-links the rest to them, for
// benchmarks that need many files but not many different ones.

#include "study_frame.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string dir;
    int count = 0;
    cv::Size size{1920, 1080};
    double jitter = 0.05;
    double drift = 0.0;
    double noise = 2.0;
    int distinct = 0;
    std::string video;
    unsigned seed = 1;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "make_frames: %s\nusage: make_frames DIR COUNT [--size WxH] [--jitter PX] [--drift PX] "
                 "[--noise GREY] [--distinct N] [--video FILE] [--seed S]\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    if (argc < 3) {
        usage("DIR and COUNT are needed");
    }
    Options o;
    o.dir = argv[1];
    o.count = std::atoi(argv[2]);
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--size") {
            if (std::sscanf(value, "%dx%d", &o.size.width, &o.size.height) != 2) {
                usage("--size takes WxH");
            }
        } else if (flag == "--jitter") {
            o.jitter = std::atof(value);
        } else if (flag == "--drift") {
            o.drift = std::atof(value);
        } else if (flag == "--noise") {
            o.noise = std::atof(value);
        } else if (flag == "--distinct") {
            o.distinct = std::atoi(value);
        } else if (flag == "--video") {
            o.video = value;
        } else if (flag == "--seed") {
            o.seed = static_cast<unsigned>(std::atoi(value));
        } else {
            usage(("unknown option " + flag).c_str());
        }
    }
    if (o.count < 1 || o.size.width < 16 || o.size.height < 16) {
        usage("COUNT must be positive and the size at least 16x16");
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::filesystem::create_directories(o.dir);
    const cv::Point2d mark(o.size.width / 2.0 + 0.3, o.size.height / 2.0 - 0.2);
    const double radius = o.size.height / 4.0;
    cv::RNG rng(o.seed);
    cv::VideoWriter video;
    if (!o.video.empty()) {
        video.open(o.video, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25, o.size, false);
        if (!video.isOpened()) {
            usage("cannot write the video (FFV1)");
        }
    }
    const int distinct = o.distinct > 0 ? std::min(o.distinct, o.count) : o.count;
    std::vector<std::string> names;
    for (int i = 0; i < o.count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%04d.png", i);
        const std::string path = (std::filesystem::path(o.dir) / name).string();
        names.push_back(path);
        if (i >= distinct) {
            std::filesystem::remove(path);
            std::filesystem::create_hard_link(names[static_cast<size_t>(i % distinct)], path);
            continue;
        }
        const double t = o.count > 1 ? static_cast<double>(i) / (o.count - 1) : 0.0;
        const cv::Point2d centre =
            mark + cv::Point2d(rng.gaussian(o.jitter) + o.drift * t, rng.gaussian(o.jitter) - 0.5 * o.drift * t);
        const cv::Mat frame = renderStudyFrame(o.size, centre, radius, o.noise, rng);
        if (!cv::imwrite(path, frame)) {
            usage(("cannot write " + path).c_str());
        }
        if (video.isOpened()) {
            video.write(frame);
        }
    }
    std::printf("%.2f,%.2f,%.2f\n", mark.x, mark.y, radius);
    return 0;
}

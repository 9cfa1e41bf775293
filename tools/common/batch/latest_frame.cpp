#include "common/batch/latest_frame.h"

#include <chrono>

namespace calicenter {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

LatestFrame::LatestFrame(VideoFrames& video) : video_(video), reader_([this] { read(); }) {}

LatestFrame::~LatestFrame() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    reader_.join();
}

void LatestFrame::read() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        cv::Mat frame;
        int number = 0;
        const bool got = video_.next(frame, number);
        const double at = steadySeconds();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!got) {
            ended_ = true;
            changed_.notify_all();
            return;
        }
        dropped_ += waiting_ ? 1 : 0;
        frame_ = std::move(frame);
        number_ = number;
        grabbedAt_ = at;
        waiting_ = true;
        changed_.notify_all();
    }
}

bool LatestFrame::take(cv::Mat& frame, int& number, double& grabbedAt) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ || ended_; });
    if (!waiting_) {
        return false;
    }
    frame = std::move(frame_);
    frame_ = cv::Mat();
    number = number_;
    grabbedAt = grabbedAt_;
    waiting_ = false;
    return true;
}

int LatestFrame::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

}  // namespace calicenter

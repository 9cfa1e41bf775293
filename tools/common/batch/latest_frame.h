#pragma once

#include "common/batch/video_frames.h"

#include <opencv2/core.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace calicenter {

// A live source read as fast as it gives frames, on a thread of its own,
// keeping only the newest frame not yet taken: when frames come faster than
// they are measured, the results stay close to the present instead of
// falling further behind. A frame replaced before it was taken is dropped
// and counted.
class LatestFrame {
public:
    // Starts reading at once; `video` must be open and outlive this object.
    // `arrived`, when given, is called on the reading thread when a frame
    // comes while none was waiting (once for each frame taken, so that a
    // consumer is never told twice of one frame), and with true when the
    // source has ended.
    explicit LatestFrame(VideoFrames& video, std::function<void(bool ended)> arrived = {});
    // Stops the reading and waits for the read under way.
    ~LatestFrame();
    LatestFrame(const LatestFrame&) = delete;
    LatestFrame& operator=(const LatestFrame&) = delete;

    // The newest frame not yet taken, its number and the steady-clock
    // second it was grabbed; waits for one. False once the source has ended
    // and every frame is taken.
    bool take(cv::Mat& frame, int& number, double& grabbedAt);
    // The same without waiting: false when no frame is waiting.
    bool tryTake(cv::Mat& frame, int& number, double& grabbedAt);

    int dropped() const;

private:
    void read();
    // Under the lock, with a frame waiting.
    void hand(cv::Mat& frame, int& number, double& grabbedAt);

    VideoFrames& video_;
    const std::function<void(bool)> arrived_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    cv::Mat frame_;
    int number_ = -1;
    double grabbedAt_ = 0.0;
    bool waiting_ = false;  // frame_ is new
    bool ended_ = false;
    bool stopping_ = false;
    int dropped_ = 0;
    std::thread reader_;
};

// Seconds on the steady clock, as LatestFrame and the batch stamp grabs.
double steadySeconds();

}  // namespace calicenter

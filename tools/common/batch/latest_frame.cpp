/*
 * Passes frames from a reading thread to a consumer through a slot that holds one frame. read()
 * fills the slot and overwrites what was not taken; take() and tryTake() empty it. mutex_ guards
 * the slot, its flags and the drop count, and changed_ wakes a waiting take().
 */
#include "common/batch/latest_frame.h"

#include <chrono>

namespace calicenter {

// The steady clock ignores changes of the system time; its start is arbitrary, so just differences
// between two values mean something.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// reader_ is declared last and so built last: the thread starts when the mutex and the slot
// already exist. Moving it up among the members would break that.
LatestFrame::LatestFrame(VideoFrames& video, std::function<void(bool)> arrived)
    : video_(video), arrived_(std::move(arrived)), reader_([this] { read(); }) {}

LatestFrame::~LatestFrame() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // Joined after the lock is released, since read() needs the mutex to see stopping_ and would
    // otherwise never finish.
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
        // The read may block for long, so it runs without the lock and leaves take() and dropped()
        // free.
        const bool got = video_.next(frame, number);
        const double at = steadySeconds();
        bool tell = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!got) {
                ended_ = true;
                changed_.notify_all();
            } else {
                // Both lines need waiting_ as it was before this frame. Three frames with no take
                // between them tell once and drop two.
                tell = !waiting_;
                dropped_ += waiting_ ? 1 : 0;
                frame_ = std::move(frame);
                number_ = number;
                grabbedAt_ = at;
                waiting_ = true;
                changed_.notify_all();
            }
        }
        // Called without the lock, so the callback may itself call tryTake().
        if (arrived_ && (tell || !got)) {
            arrived_(!got);
        }
        if (!got) {
            return;
        }
    }
}

void LatestFrame::hand(cv::Mat& frame, int& number, double& grabbedAt) {
    frame = std::move(frame_);
    frame_ = cv::Mat();
    number = number_;
    grabbedAt = grabbedAt_;
    waiting_ = false;
}

bool LatestFrame::tryTake(cv::Mat& frame, int& number, double& grabbedAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!waiting_) {
        return false;
    }
    hand(frame, number, grabbedAt);
    return true;
}


bool LatestFrame::take(cv::Mat& frame, int& number, double& grabbedAt) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ || ended_; });
    // A frame still waiting when the source ends is handed out first; false needs an empty slot.
    if (!waiting_) {
        return false;
    }
    hand(frame, number, grabbedAt);
    return true;
}

int LatestFrame::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

}  // namespace calicenter

#pragma once

#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <optional>

namespace calicenter {

// Which frames of a video to take: from `first` up to, not including, `end`
// (the video's end when unset), every `every`-th of them. 0-based.
struct FrameSpan {
    int first = 0;
    std::optional<int> end;
    int every = 1;
};

// "A:B", "A:" or ":B" for --frames (an empty text: the whole video) and a
// positive count for --every (empty: 1). Sets `error` on malformed text or an
// empty span.
std::optional<FrameSpan> parseFrameSpan(const QString& framesText, const QString& everyText, QString& error);

// How many frames of a video with `frameCount` frames the span takes.
int framesInSpan(const FrameSpan& span, int frameCount);

// Reads the frames of one video in the span, in order, on the thread that
// calls next(). OpenCV decodes through its video backends (FFmpeg on Debian)
// and hands on 8-bit BGR frames.
class VideoFrames {
public:
    bool open(const QString& path, const FrameSpan& span, QString& error);

    // The next frame in the span and its number in the video; false at the
    // end of the span or of the video.
    bool next(cv::Mat& frame, int& number);

    // How many frames the span will give, when the container says how long
    // the video is (its count may be an estimate).
    std::optional<int> expectedCount() const { return expected_; }

private:
    bool skip(int frames);

    cv::VideoCapture capture_;
    FrameSpan span_;
    int position_ = 0;  // number of the frame the next read gives
    bool ended_ = false;
    std::optional<int> expected_;
};

}  // namespace calicenter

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

// The OpenCV back-end a source is read through; Any lets the source's kind
// choose.
enum class VideoBackend { Any, Ffmpeg, Gstreamer, V4l2 };

// "ffmpeg", "gstreamer", "v4l2"; `error` says which are known otherwise.
std::optional<VideoBackend> parseVideoBackend(const QString& text, QString& error);

// What --video names.
enum class VideoKind {
    File,      // a video file: a known length, frames as stored
    Camera,    // a camera: an index ("0") or a device ("/dev/video0")
    Url,       // a network stream: "rtsp://", "http://", ...
    Pipeline,  // a GStreamer pipeline ending in appsink
    Stream,    // a FIFO or another file that is not an ordinary one
};

VideoKind videoKind(const QString& source);

// Reads the frames of one video in the span, in order, on the thread that
// calls next(). OpenCV decodes through its video backends (FFmpeg on Debian,
// GStreamer for pipelines, V4L2 for cameras) and hands on 8-bit BGR frames.
// A live source (anything but a file) has no length; its frames are
// numbered as they are grabbed.
class VideoFrames {
public:
    bool open(const QString& source, const FrameSpan& span, QString& error,
              VideoBackend backend = VideoBackend::Any);

    // The next frame in the span and its number in the video; false at the
    // end of the span or of the video.
    bool next(cv::Mat& frame, int& number);

    // How many frames the span will give, when the container says how long
    // the video is (its count may be an estimate).
    std::optional<int> expectedCount() const { return expected_; }

    bool live() const { return kind_ != VideoKind::File; }

    // Reads of a live source that failed while the stream went on.
    int lost() const { return lost_; }

private:
    bool grab(cv::Mat* frame);
    bool skip(int frames);

    cv::VideoCapture capture_;
    VideoKind kind_ = VideoKind::File;
    FrameSpan span_;
    int position_ = 0;  // number of the frame the next read gives
    bool ended_ = false;
    int lost_ = 0;
    std::optional<int> expected_;
};

}  // namespace calicenter

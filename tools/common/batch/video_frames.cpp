/*
 * Turns the text of two options into a span of frames and then reads just those frames from a
 * video, front to back. A successful open() must come before next(), which works out the next
 * wanted frame number, passes over the frames before it with skip() and reads it. Both methods
 * advance `position_`, the number of the frame the capture will give next, and the numbers
 * reported rest on it. The first failure or the end of the span closes the capture for good, until
 * open() is called again.
 */
#include "common/batch/video_frames.h"

#include "common/input/frame_reader.h"

#include <QFile>
#include <QStringList>

#include <opencv2/videoio/registry.hpp>

#include <algorithm>
#include <climits>

namespace calicenter {

namespace {

// Refuses empty text, anything that is not a whole number, numbers too large for an int and those
// below `least`; surrounding blanks are allowed.
std::optional<int> parseCount(const QString& text, int least) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < least) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// An empty text leaves that part of the span at its default. On a refusal `error` is set and
// nothing is returned.
std::optional<FrameSpan> parseFrameSpan(const QString& framesText, const QString& everyText, QString& error) {
    FrameSpan span;
    if (!framesText.isEmpty()) {
        const QStringList bounds = framesText.split(QLatin1Char(':'));
        bool ok = bounds.size() == 2;
        // Either side may be left out: ":50" starts at frame 0, "10:" has no end, and ":" alone
        // takes everything.
        std::optional<int> first = 0;
        std::optional<int> end;
        if (ok && !bounds[0].trimmed().isEmpty()) {
            ok = (first = parseCount(bounds[0], 0)).has_value();
        }
        if (ok && !bounds[1].trimmed().isEmpty()) {
            ok = (end = parseCount(bounds[1], 0)).has_value();
        }
        if (!ok) {
            error = QStringLiteral("--frames takes A:B, two frame numbers from 0 (B excluded), not '%1'")
                        .arg(framesText);
            return std::nullopt;
        }
        // B is excluded, so "5:5" would hold no frame and is refused here.
        if (end && *end <= *first) {
            error = QStringLiteral("--frames %1 takes no frame: B must be greater than A").arg(framesText);
            return std::nullopt;
        }
        span.first = *first;
        span.end = end;
    }
    if (!everyText.isEmpty()) {
        const std::optional<int> every = parseCount(everyText, 1);
        if (!every) {
            error = QStringLiteral("--every takes a whole number from 1, not '%1'").arg(everyText);
            return std::nullopt;
        }
        span.every = *every;
    }
    return span;
}

int framesInSpan(const FrameSpan& span, int frameCount) {
    const int end = std::min(span.end.value_or(INT_MAX), frameCount);
    if (end <= span.first) {
        return 0;
    }
    // Division rounded up, as the first frame always counts: 10 to 20 with every 3 gives (10 + 2)
    // / 3 = 4, the frames 10, 13, 16 and 19.
    return (end - span.first + span.every - 1) / span.every;
}

bool VideoFrames::open(const QString& path, const FrameSpan& span, QString& error) {
    const QString problem = unreadableFileReason(path);
    if (!problem.isEmpty()) {
        error = QStringLiteral("cannot read video %1: %2").arg(path, problem);
        return false;
    }
    // Every backend that reads streams but the camera one, which would search
    // the USB bus for cameras when handed a file no other backend reads.
    const std::string name = QFile::encodeName(path).toStdString();
    for (const cv::VideoCaptureAPIs api : cv::videoio_registry::getStreamBackends()) {
        if (api == cv::CAP_GPHOTO2) {
            continue;
        }
        // The first backend that opens the file is kept. One that throws counts as unable to read
        // it, and the next is tried.
        try {
            if (capture_.open(name, api)) {
                break;
            }
        } catch (const cv::Exception&) {
            capture_.release();
        }
    }
    if (!capture_.isOpened()) {
        error = QStringLiteral("cannot read video %1: not a video OpenCV can read").arg(path);
        return false;
    }
    span_ = span;
    position_ = 0;
    ended_ = false;
    const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
    expected_.reset();
    // The count is what the backend reports and may be missing or nonsense; then no expectation is
    // set. Comparing before the cast keeps the value within an int.
    if (count >= 1 && count < INT_MAX) {
        expected_ = framesInSpan(span_, static_cast<int>(count));
    }
    return true;
}

// Frames are skipped by decoding them: seeking by frame number is exact only
// in some containers, and a batch must say which frame it measured.
bool VideoFrames::skip(int frames) {
    for (int i = 0; i < frames; ++i) {
        if (!capture_.grab()) {
            return false;
        }
        // Counted only after a successful grab, so `position_` stays true when the video ends
        // early.
        ++position_;
    }
    return true;
}

bool VideoFrames::next(cv::Mat& frame, int& number) {
    if (ended_) {
        return false;
    }
    // Rounds up to the next frame on the grid that starts at `first`: with first 10 and every 3,
    // position 11 gives 10 + (3 / 3) * 3 = 13, while position 10 stays 10.
    const int wanted = position_ < span_.first
                           ? span_.first
                           : span_.first + ((position_ - span_.first + span_.every - 1) / span_.every) * span_.every;
    // Checked before skipping, so no frames are decoded beyond the end of the span.
    bool ok = !(span_.end && wanted >= *span_.end);
    try {
        ok = ok && skip(wanted - position_) && capture_.read(frame);
    } catch (const cv::Exception&) {
        ok = false;
    }
    // A read error ends the run just as the end of the video does. The frame is released so that
    // the caller is not left with an earlier picture.
    if (!ok || frame.empty()) {
        ended_ = true;
        capture_.release();
        frame.release();
        return false;
    }
    // Reports the frame just read, then moves past it.
    number = position_++;
    return true;
}

}  // namespace calicenter

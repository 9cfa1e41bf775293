#include "common/batch/video_frames.h"

#include "common/console/standard_error.h"
#include "common/input/frame_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <opencv2/videoio/registry.hpp>

#include <algorithm>
#include <climits>
#include <vector>

namespace calicenter {

namespace {

std::optional<int> parseCount(const QString& text, int least) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < least) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<FrameSpan> parseFrameSpan(const QString& framesText, const QString& everyText, QString& error) {
    FrameSpan span;
    if (!framesText.isEmpty()) {
        const QStringList bounds = framesText.split(QLatin1Char(':'));
        bool ok = bounds.size() == 2;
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
    return (end - span.first + span.every - 1) / span.every;
}

std::optional<VideoBackend> parseVideoBackend(const QString& text, QString& error) {
    if (text == QLatin1String("ffmpeg")) {
        return VideoBackend::Ffmpeg;
    }
    if (text == QLatin1String("gstreamer")) {
        return VideoBackend::Gstreamer;
    }
    if (text == QLatin1String("v4l2")) {
        return VideoBackend::V4l2;
    }
    error = QStringLiteral("--backend takes ffmpeg, gstreamer or v4l2, not '%1'").arg(text);
    return std::nullopt;
}

VideoKind videoKind(const QString& source) {
    static const QRegularExpression index(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (index.match(source).hasMatch() || source.startsWith(QLatin1String("/dev/video"))) {
        return VideoKind::Camera;
    }
    if (url.match(source).hasMatch()) {
        return VideoKind::Url;
    }
    if (source.contains(QLatin1Char('!'))) {
        return VideoKind::Pipeline;
    }
    const QFileInfo info(source);
    if (info.exists() && !info.isFile() && !info.isDir()) {
        return VideoKind::Stream;
    }
    return VideoKind::File;
}

namespace {

cv::VideoCaptureAPIs captureApi(VideoBackend backend) {
    switch (backend) {
    case VideoBackend::Ffmpeg:
        return cv::CAP_FFMPEG;
    case VideoBackend::Gstreamer:
        return cv::CAP_GSTREAMER;
    case VideoBackend::V4l2:
        return cv::CAP_V4L2;
    case VideoBackend::Any:
        break;
    }
    return cv::CAP_ANY;
}

// The back-ends to try, in order, for a source of this kind.
std::vector<cv::VideoCaptureAPIs> backendsFor(VideoKind kind, VideoBackend forced) {
    if (forced != VideoBackend::Any) {
        return {captureApi(forced)};
    }
    switch (kind) {
    case VideoKind::Camera:
        return {cv::CAP_V4L2, cv::CAP_GSTREAMER, cv::CAP_FFMPEG};
    case VideoKind::Url:
    case VideoKind::Stream:
        return {cv::CAP_FFMPEG, cv::CAP_GSTREAMER};
    case VideoKind::Pipeline:
        return {cv::CAP_GSTREAMER};
    case VideoKind::File:
        break;
    }
    // A file goes to FFmpeg alone where this OpenCV has it: it reads every
    // container Debian's FFmpeg knows, and GStreamer, tried after it on a
    // file FFmpeg refused, can wait for ever in its demuxer's state change on
    // a damaged one (seen on about one truncated MP4 in twelve).
    if (cv::videoio_registry::hasBackend(cv::CAP_FFMPEG)) {
        return {cv::CAP_FFMPEG};
    }
    // Else every backend that reads streams but the camera one, which would
    // search the USB bus for cameras when handed a file no other backend reads.
    std::vector<cv::VideoCaptureAPIs> apis;
    for (const cv::VideoCaptureAPIs api : cv::videoio_registry::getStreamBackends()) {
        if (api != cv::CAP_GPHOTO2) {
            apis.push_back(api);
        }
    }
    return apis;
}

// The last element of a pipeline, its name without properties.
QString lastElement(const QString& pipeline) {
    const QString last = pipeline.section(QLatin1Char('!'), -1).trimmed();
    return last.section(QLatin1Char(' '), 0, 0);
}

QString describe(VideoKind kind, const QString& source) {
    switch (kind) {
    case VideoKind::Camera:
        return QStringLiteral("camera %1").arg(source);
    case VideoKind::Url:
        return QStringLiteral("stream %1").arg(source);
    case VideoKind::Pipeline:
        return QStringLiteral("pipeline '%1'").arg(source);
    case VideoKind::Stream:
    case VideoKind::File:
        break;
    }
    return QStringLiteral("video %1").arg(source);
}

}  // namespace

bool VideoFrames::open(const QString& source, const FrameSpan& span, QString& error, VideoBackend backend) {
    kind_ = videoKind(source);
    const QString what = describe(kind_, source);
    if (kind_ == VideoKind::File) {
        const QString problem = unreadableFileReason(source);
        if (!problem.isEmpty()) {
            error = QStringLiteral("cannot read %1: %2").arg(what, problem);
            return false;
        }
    }
    if (kind_ == VideoKind::Pipeline && !lastElement(source).startsWith(QLatin1String("appsink"))) {
        error = QStringLiteral("cannot read %1: a pipeline must end in appsink, where the frames are taken").arg(what);
        return false;
    }
    if (kind_ == VideoKind::Camera && source.startsWith(QLatin1String("/dev/")) && !QFileInfo::exists(source)) {
        error = QStringLiteral("cannot read %1: no such device").arg(what);
        return false;
    }
    const std::string name = QFile::encodeName(source).toStdString();
    bool number = false;
    const int index = source.toInt(&number);
    QStringList tried;
    for (const cv::VideoCaptureAPIs api : backendsFor(kind_, backend)) {
        if (api != cv::CAP_ANY && !cv::videoio_registry::hasBackend(api)) {
            continue;
        }
        tried << QString::fromStdString(cv::videoio_registry::getBackendName(api));
        try {
            // FFmpeg and GStreamer print their own view of a source they
            // cannot open ("moov atom not found") before the tool's line,
            // which says it in words.
            const CodecOutputMuted muted;
            if (kind_ == VideoKind::Camera && number ? capture_.open(index, api) : capture_.open(name, api)) {
                break;
            }
        } catch (const cv::Exception&) {
            capture_.release();
        }
    }
    if (!capture_.isOpened()) {
        if (kind_ == VideoKind::File) {
            error = QStringLiteral("cannot read %1: not a video OpenCV can read").arg(what);
        } else if (tried.isEmpty()) {
            error = QStringLiteral("cannot read %1: this OpenCV has no such back-end").arg(what);
        } else {
            error = QStringLiteral("cannot read %1: it did not open through %2").arg(what, tried.join(QStringLiteral(", ")));
        }
        return false;
    }
    span_ = span;
    position_ = 0;
    ended_ = false;
    lost_ = 0;
    expected_.reset();
    const double count = live() ? 0.0 : capture_.get(cv::CAP_PROP_FRAME_COUNT);
    if (count >= 1 && count < INT_MAX) {
        expected_ = framesInSpan(span_, static_cast<int>(count));
    } else if (span_.end) {
        expected_ = framesInSpan(span_, *span_.end);
    }
    return true;
}

// One frame, decoded into `frame` when given. A live source may fail a read
// and go on (a damaged packet, a late frame); it has ended only after a few
// failures in a row, and the failures it went on after are counted as lost.
bool VideoFrames::grab(cv::Mat* frame) {
    constexpr int kFailuresThatEnd = 3;
    const CodecOutputMuted muted;
    for (int failures = 0;; ++failures) {
        const bool ok = frame != nullptr ? capture_.read(*frame) && !frame->empty() : capture_.grab();
        if (ok) {
            lost_ += failures;
            return true;
        }
        if (!live() || failures + 1 >= kFailuresThatEnd) {
            return false;
        }
    }
}

// Frames are skipped by decoding them: seeking by frame number is exact only
// in some containers, and a batch must say which frame it measured.
bool VideoFrames::skip(int frames) {
    for (int i = 0; i < frames; ++i) {
        if (!grab(nullptr)) {
            return false;
        }
        ++position_;
    }
    return true;
}

bool VideoFrames::next(cv::Mat& frame, int& number) {
    if (ended_) {
        return false;
    }
    const int wanted = position_ < span_.first
                           ? span_.first
                           : span_.first + ((position_ - span_.first + span_.every - 1) / span_.every) * span_.every;
    bool ok = !(span_.end && wanted >= *span_.end);
    try {
        ok = ok && skip(wanted - position_) && grab(&frame);
    } catch (const cv::Exception&) {
        ok = false;
    }
    if (!ok || frame.empty()) {
        ended_ = true;
        capture_.release();
        frame.release();
        return false;
    }
    number = position_++;
    return true;
}

}  // namespace calicenter

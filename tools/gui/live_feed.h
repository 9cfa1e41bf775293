#pragma once

#include "common/batch/latest_frame.h"
#include "common/batch/video_frames.h"

#include <QObject>
#include <QString>

#include <opencv2/core.hpp>

#include <memory>

namespace calicenter::gui {

// A camera, a stream or a GStreamer pipeline, read on a thread of its own as
// fast as it gives frames (LatestFrame). Only the newest frame is kept: the
// window takes frames at its own pace, and those it had no time for are
// skipped, never queued. frameReady() is emitted once for each frame taken,
// so that no event piles up behind a busy window either.
class LiveFeed : public QObject {
    Q_OBJECT
public:
    explicit LiveFeed(QObject* parent = nullptr);
    ~LiveFeed() override;

    // Opens `source` (as cali-center's --video takes it) and starts reading;
    // `error` says why not. Closes what was open first.
    bool open(const QString& source, QString& error);
    void close();
    bool isOpen() const { return latest_ != nullptr; }
    const QString& source() const { return source_; }

    // The newest frame not yet taken and its number; false when there is none.
    bool takeFrame(cv::Mat& frame, int& number);
    // Frames replaced before they were taken.
    int skipped() const { return latest_ ? latest_->dropped() : 0; }

signals:
    // Emitted from the reading thread: connect with a queued connection.
    void frameReady();
    // The source gave its last frame.
    void ended();

private:
    std::unique_ptr<VideoFrames> video_;
    std::unique_ptr<LatestFrame> latest_;
    QString source_;
};

}  // namespace calicenter::gui

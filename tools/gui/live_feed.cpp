/*
 * Owns an open video source and the LatestFrame that reads it, and passes the reader's callback on
 * as signals.
 */
#include "gui/live_feed.h"

namespace calicenter::gui {

LiveFeed::LiveFeed(QObject* parent) : QObject(parent) {}

LiveFeed::~LiveFeed() { close(); }

bool LiveFeed::open(const QString& source, QString& error) {
    close();
    auto video = std::make_unique<VideoFrames>();
    // The old source is already closed here, so a failure leaves the feed closed.
    if (!video->open(source, FrameSpan{}, error)) {
        return false;
    }
    video_ = std::move(video);
    source_ = source;
    latest_ = std::make_unique<LatestFrame>(*video_, [this](bool last) {
        if (last) {
            emit ended();
        } else {
            emit frameReady();
        }
    });
    return true;
}

void LiveFeed::close() {
    // The reader was built on *video_, so it must go before the video does.
    latest_.reset();
    video_.reset();
}

bool LiveFeed::takeFrame(cv::Mat& frame, int& number) {
    double grabbedAt = 0.0;
    return latest_ && latest_->tryTake(frame, number, grabbedAt);
}

}  // namespace calicenter::gui

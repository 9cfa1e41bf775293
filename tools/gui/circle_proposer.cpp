/*
 * Runs measure::findCircles on a worker thread, one frame at a time, and emits the circles with
 * their frame; a frame given to propose() during a run is parked in waiting_ and started by the
 * finished handler.
 */
#include "gui/circle_proposer.h"

#include <QtConcurrent/QtConcurrentRun>

namespace calicenter::gui {

CircleProposer::CircleProposer(QObject* parent) : QObject(parent) {
    connect(&watcher_, &QFutureWatcher<Found>::finished, this, [this] {
        const Found found = watcher_.result();
        running_ = false;
        emit proposed(found.frame, found.proposals);
        if (!waiting_.empty()) {
            start(waiting_);
            // The task's lambda holds its own Mat header, so this release leaves the pixels alive.
            waiting_.release();
        }
    });
}

CircleProposer::~CircleProposer() { watcher_.waitForFinished(); }

void CircleProposer::propose(const cv::Mat& frame) {
    if (running_) {
        waiting_ = frame;
        return;
    }
    start(frame);
}

void CircleProposer::start(const cv::Mat& frame) {
    running_ = true;
    watcher_.setFuture(QtConcurrent::run([frame] { return Found{frame, measure::findCircles(frame)}; }));
}

}  // namespace calicenter::gui

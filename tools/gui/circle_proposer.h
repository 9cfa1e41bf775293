#pragma once

#include "measure/circle_measure.h"

#include <QFutureWatcher>
#include <QObject>

#include <opencv2/core.hpp>

#include <vector>

namespace calicenter::gui {

// Looks for circles on a frame without a mark, off the interface thread.
// A request made while one is under way replaces the waiting one.
class CircleProposer : public QObject {
    Q_OBJECT
public:
    explicit CircleProposer(QObject* parent = nullptr);
    ~CircleProposer() override;

    void propose(const cv::Mat& frame);
    bool isBusy() const { return running_; }

signals:
    void proposed(const cv::Mat& frame, const std::vector<measure::CircleProposal>& proposals);

private:
    struct Found {
        cv::Mat frame;
        std::vector<measure::CircleProposal> proposals;
    };
    void start(const cv::Mat& frame);

    QFutureWatcher<Found> watcher_;
    cv::Mat waiting_;
    bool running_ = false;
};

}  // namespace calicenter::gui

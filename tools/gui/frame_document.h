#pragma once

#include "gui/display_image.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <opencv2/core.hpp>

#include <memory>

namespace calicenter::gui {

// The frame on screen: the pixels as read (what the module gets), where they
// came from, and their display form. Opening reads off the interface thread;
// a file that cannot be read leaves the current frame as it is.
class FrameDocument : public QObject {
    Q_OBJECT
public:
    explicit FrameDocument(QObject* parent = nullptr);
    ~FrameDocument() override;

    const cv::Mat& frame() const { return frame_; }
    const QString& path() const { return path_; }
    const DisplayImage& display() const { return display_; }
    bool isEmpty() const { return frame_.empty(); }
    bool isLoading() const { return loading_; }

    // The latest call wins when several reads overlap.
    void open(const QString& path);
    // A frame made in memory, with no file behind it.
    void setFrame(const cv::Mat& frame, const QString& path = QString());

    // "x 12, y 7: grey 128 (B 120, G 130, R 131)"; empty outside the frame.
    QString pixelText(int x, int y) const;

signals:
    void frameChanged();
    void openFailed(const QString& message);

private:
    struct Loaded {
        cv::Mat frame;
        DisplayImage display;
        QString path;
        QString error;
    };
    static std::shared_ptr<Loaded> load(const QString& path);
    void loaded();
    void replace(cv::Mat frame, DisplayImage display, const QString& path);

    cv::Mat frame_;
    QString path_;
    DisplayImage display_;
    QString pendingPath_;
    // From the start of a read to the delivery of its result; the future
    // itself reads finished a little before its watcher says so.
    bool loading_ = false;
    QFutureWatcher<std::shared_ptr<Loaded>> watcher_;
};

}  // namespace calicenter::gui

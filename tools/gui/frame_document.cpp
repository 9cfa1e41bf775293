/*
 * Reads a frame file on a worker thread, keeps its pixels, path and display form together, and
 * describes single pixels as text. open() starts load(), the watcher calls loaded() at its end,
 * and replace() swaps the new state in and announces it; setFrame() goes to replace() directly.
 * loading_ lets open() start only one read at a time, while pendingPath_ holds the file wanted
 * last.
 */
#include "gui/frame_document.h"

#include "common/input/frame_reader.h"
#include "gui/off_thread.h"

#include <QtConcurrent/QtConcurrentRun>

#include <opencv2/imgproc.hpp>

namespace calicenter::gui {

FrameDocument::FrameDocument(QObject* parent) : QObject(parent) {
    connect(&watcher_, &QFutureWatcher<std::shared_ptr<Loaded>>::finished, this, &FrameDocument::loaded);
}

FrameDocument::~FrameDocument() { watcher_.waitForFinished(); }

// Static and writing to a fresh Loaded only, so the worker thread touches no member of the
// document. A read that fails leaves the display null.
std::shared_ptr<FrameDocument::Loaded> FrameDocument::load(const QString& path) {
    auto result = std::make_shared<Loaded>();
    result->path = path;
    if (readFrame(path, result->frame, result->error)) {
        result->display = DisplayImage::fromFrame(result->frame);
    }
    return result;
}

void FrameDocument::open(const QString& path) {
    pendingPath_ = path;
    if (!loading_) {
        loading_ = true;
        watcher_.setFuture(QtConcurrent::run(&FrameDocument::load, path));
    }
}

void FrameDocument::loaded() {
    Loaded result = takeResult(watcher_);
    // Paths are compared, not requests: asked for A, B and A again during the first read, A's
    // result counts and B is not read.
    if (pendingPath_ != result.path) {
        releaseOffThread(std::move(result));
        // Asked for another file meanwhile: only the latest counts.
        watcher_.setFuture(QtConcurrent::run(&FrameDocument::load, pendingPath_));
        return;
    }
    // Reset before any signal goes out, so that a slot calling open() starts a new read.
    pendingPath_.clear();
    loading_ = false;
    if (result.frame.empty()) {
        emit openFailed(result.error);
        return;
    }
    replace(std::move(result.frame), std::move(result.display), result.path);
}

void FrameDocument::setFrame(const cv::Mat& frame, const QString& path) {
    replace(frame, DisplayImage::fromFrame(frame), path);
}

void FrameDocument::replace(cv::Mat frame, DisplayImage display, const QString& path) {
    releaseOffThread(std::exchange(frame_, std::move(frame)));
    releaseOffThread(std::exchange(display_, std::move(display)));
    path_ = path;
    emit frameChanged();
}

namespace {

// T must be the element type of the pixel's depth, and names has room for four channels;
// pixelText() sees to both.
template <class T>
QString channelsText(const cv::Mat& pixel) {
    static const char* const names[] = {"B", "G", "R", "A"};
    QStringList parts;
    for (int c = 0; c < pixel.channels(); ++c) {
        parts << QStringLiteral("%1 %2").arg(QLatin1String(names[c])).arg(pixel.ptr<T>(0)[c]);
    }
    return parts.join(QStringLiteral(", "));
}

}  // namespace

QString FrameDocument::pixelText(int x, int y) const {
    if (frame_.empty() || x < 0 || y < 0 || x >= frame_.cols || y >= frame_.rows) {
        return QString();
    }
    const cv::Mat pixel = frame_(cv::Rect(x, y, 1, 1));
    // The grey value as the module makes it from this pixel.
    cv::Mat grey;
    switch (pixel.channels()) {
    case 1: grey = pixel; break;
    case 3: cv::cvtColor(pixel, grey, cv::COLOR_BGR2GRAY); break;
    case 4: cv::cvtColor(pixel, grey, cv::COLOR_BGRA2GRAY); break;
    default: return QStringLiteral("x %1, y %2").arg(x).arg(y);
    }
    // As double, one at<double> reads every depth. A one-channel grey still shares frame_'s pixel
    // here; converting to another depth allocates a new buffer and leaves frame_ as it was.
    grey.convertTo(grey, CV_64F);
    QString text = QStringLiteral("x %1, y %2: grey %3").arg(x).arg(y).arg(grey.at<double>(0, 0));
    if (pixel.channels() > 1 && pixel.depth() == CV_8U) {
        text += QStringLiteral(" (%1)").arg(channelsText<uchar>(pixel));
    } else if (pixel.channels() > 1 && pixel.depth() == CV_16U) {
        text += QStringLiteral(" (%1)").arg(channelsText<ushort>(pixel));
    }
    return text;
}

}  // namespace calicenter::gui

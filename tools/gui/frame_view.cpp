/*
 * Draws a frame at any zoom and turns mouse, wheel and key events into zooming and panning. scale_
 * and origin_ define the whole mapping between widget and frame coordinates, and painting and
 * pointer signals both go through them. Zooming, panning and centring end in setOrigin(), which
 * rounds and repaints, and clear fitted_; fitToWindow() sets it, and from then on each resize fits
 * again. A paint goes from background to frame, grid and layers, so that later steps cover earlier
 * ones.
 */
#include "gui/frame_view.h"

#include "gui/off_thread.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace calicenter::gui {

namespace {

constexpr double kWheelStep = 1.25;  // per notch

// Two darker 8-pixel squares on the diagonal of a 16-pixel tile repeat as an even checkerboard.
QBrush checkerboard() {
    QPixmap tile(16, 16);
    tile.fill(QColor(200, 200, 200));
    QPainter painter(&tile);
    painter.fillRect(0, 0, 8, 8, QColor(150, 150, 150));
    painter.fillRect(8, 8, 8, 8, QColor(150, 150, 150));
    return QBrush(tile);
}

}  // namespace

FrameView::FrameView(QWidget* parent) : QWidget(parent) {
    // Without tracking, moves arrive only while a button is down, and pointerMoved() would be
    // silent on plain hovering.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Holds because paintEvent() first fills the whole exposed area; Qt no longer clears it
    // beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 150);
    updateCursor();
}

void FrameView::setDisplay(const DisplayImage& display) {
    // Compared before display_ is replaced. A first frame differs from the invalid size of a null
    // display, so it is fitted.
    const bool sameSize = display.size() == display_.size();
    releaseOffThread(std::exchange(display_, display));
    if (!sameSize) {
        fitToWindow();
    }
    update();
}

// The half pixel moves from pixel edges to centres: with origin 100 and scale 4, pixel 2 spans 108
// to 112, and its middle, 110, gives 110 - 100 = 10, 10 / 4 - 0.5 = 2.
QPointF FrameView::widgetToFrame(const QPointF& widgetPoint) const {
    return (widgetPoint - origin_) / scale_ - QPointF(0.5, 0.5);
}

QPointF FrameView::frameToWidget(const QPointF& framePoint) const {
    return origin_ + (framePoint + QPointF(0.5, 0.5)) * scale_;
}

void FrameView::setOrigin(const QPointF& origin) {
    // Whole widget pixels keep pixel edges sharp and make the pointer's frame
    // coordinates exact multiples of 1/scale.
    origin_ = QPointF(std::round(origin.x()), std::round(origin.y()));
    update();
}

void FrameView::setScale(double scale, const QPointF& anchor) {
    // Must be read with the old scale. From origin 0 and scale 1, anchor 100 is frame point 99.5;
    // at scale 2 the origin becomes 100 - 100 * 2 = -100. Rounding in setOrigin() can shift the
    // point by up to half a widget pixel.
    const QPointF fixed = widgetToFrame(anchor);
    scale_ = std::clamp(scale, kMinScale, kMaxScale);
    fitted_ = false;
    setOrigin(anchor - (fixed + QPointF(0.5, 0.5)) * scale_);
}

void FrameView::panBy(const QPoint& delta) {
    fitted_ = false;
    setOrigin(origin_ + delta);
}

void FrameView::centerOn(const QPointF& framePoint) {
    fitted_ = false;
    setOrigin(QPointF(width() / 2.0, height() / 2.0) - (framePoint + QPointF(0.5, 0.5)) * scale_);
}

void FrameView::fitToWindow() {
    fitted_ = true;
    if (display_.isNull()) {
        update();
        return;
    }
    const QSize frame = display_.size();
    // The tighter side decides: a 1600 x 900 frame in an 800 x 600 widget gets min(0.5, 0.67) =
    // 0.5 and origin (0, 75), centred vertically.
    scale_ = std::clamp(std::min(double(width()) / frame.width(), double(height()) / frame.height()), kMinScale,
                        kMaxScale);
    setOrigin(QPointF((width() - frame.width() * scale_) / 2, (height() - frame.height() * scale_) / 2));
}

void FrameView::actualSize() { setScale(1.0, QPointF(width() / 2.0, height() / 2.0)); }
void FrameView::zoomIn() { setScale(scale_ * kWheelStep, QPointF(width() / 2.0, height() / 2.0)); }
void FrameView::zoomOut() { setScale(scale_ / kWheelStep, QPointF(width() / 2.0, height() / 2.0)); }

void FrameView::resizeEvent(QResizeEvent*) {
    if (fitted_) {
        fitToWindow();
    }
}

void FrameView::wheelEvent(QWheelEvent* event) {
    // Qt gives 120 units per notch. Fine wheels send fractions, and the power makes them add up:
    // two steps of 60 zoom as much as one of 120. A purely horizontal turn gives 0 and leaves the
    // zoom, and fitted_, alone.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0.0) {
        setScale(scale_ * std::pow(kWheelStep, notches), event->position());
    }
    event->accept();
}

bool FrameView::panEvent(QMouseEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (event->button() == Qt::MiddleButton || (event->button() == Qt::LeftButton && spaceHeld_)) {
            panning_ = true;
            panLast_ = event->pos();
            updateCursor();
            return true;
        }
        return false;
    case QEvent::MouseMove:
        if (panning_) {
            panBy(event->pos() - panLast_);
            // The next move is measured from here; keeping the press position would add the whole
            // distance again on every move.
            panLast_ = event->pos();
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
        // Space is not asked about here, so letting go of it during a drag does not end the pan.
        if (panning_ && (event->button() == Qt::MiddleButton || event->button() == Qt::LeftButton)) {
            panning_ = false;
            updateCursor();
            return true;
        }
        return false;
    default: return false;
    }
}

void FrameView::mousePressEvent(QMouseEvent* event) { panEvent(event); }

void FrameView::mouseMoveEvent(QMouseEvent* event) {
    panEvent(event);
    // Sent after panning, so the point is worked out with the origin already moved.
    emit pointerMoved(frameAt(event->pos()));
}

void FrameView::mouseReleaseEvent(QMouseEvent* event) { panEvent(event); }

void FrameView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        // A held key repeats as press and release pairs; taking them would make spaceHeld_ flicker
        // and a left press could miss it.
        if (!event->isAutoRepeat()) {
            spaceHeld_ = true;
            updateCursor();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void FrameView::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        if (!event->isAutoRepeat()) {
            spaceHeld_ = false;
            updateCursor();
        }
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void FrameView::leaveEvent(QEvent*) { emit pointerLeft(); }

void FrameView::updateCursor() {
    if (panning_) {
        setCursor(Qt::ClosedHandCursor);
    } else if (spaceHeld_) {
        setCursor(Qt::OpenHandCursor);
    } else {
        setCursor(Qt::CrossCursor);
    }
}

void FrameView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Dark));
    if (display_.isNull()) {
        return;
    }
    paintFrame(painter, event->rect());
    if (scale_ >= kGridScale) {
        paintGrid(painter, event->rect());
    }
    painter.setRenderHint(QPainter::Antialiasing);
    paintLayers(painter);
}

void FrameView::paintFrame(QPainter& painter, const QRect& exposed) {
    // Only the exposed part of the frame, in whole frame pixels, from the
    // smallest level that still has a pixel per screen pixel.
    const QSize full = display_.size();
    // Rounded outwards to whole frame pixels, then cut to the frame. QRect::right() is the last
    // pixel inside, hence the + 1: with origin 10, scale 4 and widget pixels 0 to 29 exposed, left
    // is floor(-2.5) = -3, cut to 0, and right is ceil(20 / 4) = 5.
    const double left = std::max(0.0, std::floor((exposed.left() - origin_.x()) / scale_));
    const double top = std::max(0.0, std::floor((exposed.top() - origin_.y()) / scale_));
    const double right = std::min<double>(full.width(), std::ceil((exposed.right() + 1 - origin_.x()) / scale_));
    const double bottom = std::min<double>(full.height(), std::ceil((exposed.bottom() + 1 - origin_.y()) / scale_));
    // The exposed area lies wholly beside the frame.
    if (left >= right || top >= bottom) {
        return;
    }
    const QRectF target(origin_.x() + left * scale_, origin_.y() + top * scale_, (right - left) * scale_,
                        (bottom - top) * scale_);
    const QImage& level = display_.levelFor(scale_);
    // Taken from the real sizes, since halves round up: a 1001-pixel width has a 501-pixel level,
    // not exactly half.
    const double sx = double(level.width()) / full.width();
    const double sy = double(level.height()) / full.height();
    const QRectF source(left * sx, top * sy, (right - left) * sx, (bottom - top) * sy);
    if (display_.hasAlpha()) {
        static const QBrush checks = checkerboard();
        painter.fillRect(target, checks);
    }
    // Zoomed in, each pixel stays a sharp square; zoomed out, it is averaged.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scale_ < 1.0);
    painter.drawImage(target, level, source);
}

void FrameView::paintGrid(QPainter& painter, const QRect& exposed) {
    const QSize full = display_.size();
    const int first = std::max(0, int(std::floor((exposed.left() - origin_.x()) / scale_)));
    const int last = std::min(full.width(), int(std::ceil((exposed.right() + 1 - origin_.x()) / scale_)));
    const int firstRow = std::max(0, int(std::floor((exposed.top() - origin_.y()) / scale_)));
    const int lastRow = std::min(full.height(), int(std::ceil((exposed.bottom() + 1 - origin_.y()) / scale_)));
    const double top = origin_.y() + firstRow * scale_, bottom = origin_.y() + lastRow * scale_;
    const double left = origin_.x() + first * scale_, right = origin_.x() + last * scale_;
    painter.setPen(QPen(QColor(128, 128, 128, 110), 0));
    // The end is included because lines mark pixel edges: n pixels need n + 1 lines. The pen's
    // width 0 means one device pixel at any zoom.
    for (int i = first; i <= last; ++i) {
        const double x = origin_.x() + i * scale_;
        painter.drawLine(QPointF(x, top), QPointF(x, bottom));
    }
    for (int j = firstRow; j <= lastRow; ++j) {
        const double y = origin_.y() + j * scale_;
        painter.drawLine(QPointF(left, y), QPointF(right, y));
    }
}

// Empty by default; an override draws with antialiasing on, and is not called while there is no
// frame.
void FrameView::paintLayers(QPainter&) {}

}  // namespace calicenter::gui

/*
 * Turns mouse and keyboard input into changes of the mark and draws the marks over the frame. A
 * press chooses a gesture, a move past the drag threshold turns it into drawing, moving or
 * resizing, and follow() writes the result into the mark. A press released without a drag counts
 * as an edge point instead, and three of those make a circle. Points are kept in frame coordinates
 * and converted when painting, so they stay in place under zoom and pan.
 */
#include "gui/marking_view.h"

#include "gui/mark_model.h"

#include "measure/circle_measure.h"

#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <utility>
#include <vector>

namespace calicenter::gui {

const QColor MarkingView::kRingColor(0, 230, 0);

namespace {

constexpr double kFineStep = 0.1;

double distance(const QPointF& a, const QPointF& b) { return QLineF(a, b).length(); }

// A circle far larger than the view is stroked only along the arc that can
// cross it, in 4-pixel chords: Qt would otherwise stroke all of its length,
// off screen included.
void drawCircle(QPainter& painter, const QPointF& center, double radius, const QRectF& view) {
    if (!std::isfinite(radius) || !std::isfinite(center.x()) || !std::isfinite(center.y())) {
        return;
    }
    // The margin keeps the cut ends of the 4-pixel chords out of sight.
    const QRectF near = view.adjusted(-8, -8, 8, 8);
    const double reach = std::hypot(near.width(), near.height());
    // For a view of 800 × 600 the widened area is 816 × 616 with a diagonal of about 1022, so
    // circles up to a radius of about 2045 px are left to Qt.
    if (radius < 2 * reach) {
        painter.drawEllipse(center, radius, radius);
        return;
    }
    // No point of the area is farther than its diagonal from a centre inside it, and the radius is
    // at least twice that.
    if (near.contains(center)) {
        return;  // the whole circle lies outside the view
    }
    // The angles under which the view's corners are seen from the centre.
    const QPointF middle = near.center() - center;
    const double reference = std::atan2(middle.y(), middle.x());
    double low = 0, high = 0;
    for (const QPointF& corner : {near.topLeft(), near.topRight(), near.bottomLeft(), near.bottomRight()}) {
        const QPointF d = corner - center;
        // Wraps the difference into -π to π. A corner at 179° seen against a reference of -179°
        // gives -2°, not 358°, so the arc does not run the long way round.
        const double delta = std::remainder(std::atan2(d.y(), d.x()) - reference, 2 * M_PI);
        low = std::min(low, delta);
        high = std::max(high, delta);
    }
    constexpr int kMostChords = 100000;
    // At a radius of 100000 px and a span of 0.01 rad the arc is 1000 px long and gets 250 chords.
    // The cap bounds the work for huge circles, whose chords then become longer.
    const int steps = int(std::min<double>(kMostChords, std::ceil((high - low) * radius / 4.0)));
    QPolygonF run;
    for (int i = 0; i <= steps; ++i) {
        // max() avoids dividing by zero when there are no steps.
        const double a = reference + low + (high - low) * i / std::max(steps, 1);
        const QPointF point = center + radius * QPointF(std::cos(a), std::sin(a));
        if (near.contains(point)) {
            run.append(point);
        } else if (!run.isEmpty()) {
            painter.drawPolyline(run);
            run.clear();
        }
    }
    if (!run.isEmpty()) {
        painter.drawPolyline(run);
    }
}

void drawCross(QPainter& painter, const QPointF& at, double half) {
    painter.drawLine(at - QPointF(half, 0), at + QPointF(half, 0));
    painter.drawLine(at - QPointF(0, half), at + QPointF(0, half));
}

}  // namespace

MarkingView::MarkingView(MarkModel* mark, QWidget* parent) : FrameView(parent), mark_(mark) {
    connect(mark_, &MarkModel::changed, this, qOverload<>(&QWidget::update));
}

void MarkingView::setRunMarks(const RunMarks& marks) {
    runMarks_ = marks;
    update();
}

void MarkingView::mousePressEvent(QMouseEvent* event) {
    if (panEvent(event) || event->button() != Qt::LeftButton) {
        return;
    }
    pressWidget_ = event->pos();
    pressFrame_ = frameAt(event->pos());
    gesture_ = Gesture::Pressed;
    if (const auto& circle = mark_->circle()) {
        const QPointF center = frameToWidget(circle->center());
        // Measured from the middle of the pixel pressed, in widget pixels, so the handles are
        // equally easy to grab at any zoom.
        const double fromCenter = distance(center, QPointF(event->pos()) + QPointF(0.5, 0.5));
        // The centre is tested before the rim, so it wins on a circle so small on screen that both
        // are within reach.
        if (fromCenter <= kHandleReach) {
            gesture_ = Gesture::PressedCenter;
            // Keeps the circle from jumping to the pointer. With the centre at (100, 50) and a
            // press at (102, 51) the offset is (-2, -1); a move to (112, 51) puts the centre at
            // (110, 50).
            grabOffset_ = circle->center() - pressFrame_;
        } else if (std::fabs(fromCenter - circle->radius * scale()) <= kHandleReach) {
            gesture_ = Gesture::PressedRim;
        }
    }
}

void MarkingView::mouseMoveEvent(QMouseEvent* event) {
    FrameView::mouseMoveEvent(event);
    if (gesture_ == Gesture::None || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    // Small movements of the hand during a click stay below this. Once past it the gesture has
    // changed for good, so dragging back near the start does not turn it into a click again.
    const bool beyondClick = (event->pos() - pressWidget_).manhattanLength() >= kDragThreshold;
    switch (gesture_) {
    case Gesture::Pressed:
        if (beyondClick) {
            gesture_ = Gesture::Drawing;
            // Drawing a circle abandons edge points collected by earlier clicks.
            edgePoints_.clear();
        }
        break;
    case Gesture::PressedCenter:
        if (beyondClick) {
            gesture_ = Gesture::Moving;
        }
        break;
    case Gesture::PressedRim:
        if (beyondClick) {
            gesture_ = Gesture::Resizing;
        }
        break;
    default: break;
    }
    follow(frameAt(event->pos()));
}

// Does nothing while the gesture is still only a press, so mouseMoveEvent() can call it in every
// state.
void MarkingView::follow(const QPointF& point) {
    switch (gesture_) {
    case Gesture::Drawing:
        mark_->setCircle({float(pressFrame_.x()), float(pressFrame_.y()), float(distance(pressFrame_, point))});
        break;
    case Gesture::Moving: {
        MarkedCircle moved = *mark_->circle();
        const QPointF center = point + grabOffset_;
        moved.x = float(center.x());
        moved.y = float(center.y());
        mark_->setCircle(moved);
        break;
    }
    case Gesture::Resizing: {
        MarkedCircle resized = *mark_->circle();
        resized.radius = float(distance(resized.center(), point));
        mark_->setCircle(resized);
        break;
    }
    default: break;
    }
}

void MarkingView::mouseReleaseEvent(QMouseEvent* event) {
    if (panEvent(event) || event->button() != Qt::LeftButton) {
        return;
    }
    const Gesture ended = gesture_;
    gesture_ = Gesture::None;
    switch (ended) {
    case Gesture::Pressed:
    case Gesture::PressedCenter:
    case Gesture::PressedRim:
        // A click, even on a handle: edge points are often clicked right on
        // the present ring.
        addEdgePoint(pressFrame_);
        break;
    case Gesture::Drawing:
    case Gesture::Moving:
    case Gesture::Resizing:
        // Set again just for this call, since follow() acts by gesture_. The release may lie
        // beyond the last move event, and its position is the final one.
        gesture_ = ended;
        follow(frameAt(event->pos()));
        gesture_ = Gesture::None;
        break;
    case Gesture::None: break;
    }
}

// Takes the place where the button went down, not where it came up, so a slight slip does not
// shift the point.
void MarkingView::addEdgePoint(const QPointF& point) {
    edgePoints_.append(point);
    if (edgePoints_.size() == 3) {
        const auto at = [this](int i) { return cv::Point2d(edgePoints_[i].x(), edgePoints_[i].y()); };
        measure::CircleMark circle;
        const bool found = measure::circleThroughPoints(at(0), at(1), at(2), circle);
        // Cleared whether or not a circle was found, so after three points on a line the user
        // starts afresh. The points were already copied by at().
        edgePoints_.clear();
        if (found) {
            mark_->setCircle({float(circle.x), float(circle.y), float(circle.radius)});
        } else {
            emit notice(tr("The three points lie on one line: no circle passes through them."));
        }
    }
    update();
}

void MarkingView::forgetEdgePoints() {
    edgePoints_.clear();
    update();
}

void MarkingView::keyPressEvent(QKeyEvent* event) {
    const double step = event->modifiers() & Qt::ShiftModifier ? kFineStep : 1.0;
    switch (event->key()) {
    case Qt::Key_Left: mark_->nudge(-step, 0); break;
    case Qt::Key_Right: mark_->nudge(step, 0); break;
    case Qt::Key_Up: mark_->nudge(0, -step); break;
    case Qt::Key_Down: mark_->nudge(0, step); break;
    case Qt::Key_Escape: forgetEdgePoints(); break;
    // Keys not used here go on to FrameView, which decides on acceptance itself, hence the return
    // past accept().
    default: FrameView::keyPressEvent(event); return;
    }
    event->accept();
}

void MarkingView::paintSamples(QPainter& painter) {
    // Thousands of them on a large circle: only those in view, and one a
    // screen pixel (zoomed out, many fall on the same one; a rejected one wins).
    const QSize area = size();
    // One flag per widget pixel, row by row: at a width of 800, pixel (5, 2) has index 2 * 800 + 5
    // = 1605. The bounds test below must come first, as the index is not checked.
    std::vector<bool> taken(size_t(area.width()) * size_t(area.height()), false);
    std::vector<QPoint> inliers, rejected;
    for (const RunMarks::Sample& sample : runMarks_.samples) {
        const QPointF at = frameToWidget(sample.point);
        const int x = int(std::floor(at.x())), y = int(std::floor(at.y()));
        if (x < 0 || y < 0 || x >= area.width() || y >= area.height()) {
            continue;
        }
        const size_t index = size_t(y) * size_t(area.width()) + size_t(x);
        // A rejected sample gets through even where an inlier has taken the pixel; rejected ones
        // are painted second and so cover it.
        if (!taken[index] || !sample.inlier) {
            taken[index] = true;
            (sample.inlier ? inliers : rejected).push_back(QPoint(x, y));
        }
    }
    // Filled squares: Qt strokes wide points one path at a time, several
    // times slower.
    for (const auto& [points, colour] :
         {std::pair{&inliers, QColor(0, 160, 255)}, std::pair{&rejected, QColor(255, 40, 40)}}) {
        for (const QPoint& point : *points) {
            painter.fillRect(point.x(), point.y(), 2, 2, colour);
        }
    }
}

// Later layers cover earlier ones: proposals, samples, the refined circle, the mark, the reported
// centre and last the edge points. Centres go through frameToWidget(), while radii are lengths and
// are only multiplied by the scale.
void MarkingView::paintLayers(QPainter& painter) {
    const double s = scale();
    const QRectF area = rect();
    painter.setBrush(Qt::NoBrush);
    for (const MarkedCircle& proposal : runMarks_.proposals) {
        painter.setPen(QPen(QColor(255, 200, 0), 1.5, Qt::DashLine));
        drawCircle(painter, frameToWidget(proposal.center()), proposal.radius * s, area);
    }
    paintSamples(painter);
    if (runMarks_.refined) {
        const MarkedCircle& refined = *runMarks_.refined;
        painter.setPen(QPen(QColor(0, 200, 255), 1.5, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        drawCircle(painter, frameToWidget(refined.center()), refined.radius * s, area);
        drawCross(painter, frameToWidget(refined.center()), 5);
    }
    if (const auto& circle = mark_->circle()) {
        const QPointF center = frameToWidget(circle->center());
        const double radius = circle->radius * s;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(kRingColor, 2));
        drawCircle(painter, center, radius, area);
        // Handles: a square at the centre, a knob on the rim.
        painter.setPen(QPen(Qt::black, 1));
        // Fills the handles only. The rings need NoBrush, or drawEllipse() would cover the frame
        // inside them.
        painter.setBrush(kRingColor);
        painter.drawRect(QRectF(center - QPointF(3, 3), QSizeF(6, 6)));
        // Only a hint for the eye: mousePressEvent() accepts a grab anywhere along the rim.
        painter.drawEllipse(center + QPointF(radius, 0), 4, 4);
    }
    if (runMarks_.reportedCenter) {
        painter.setPen(QPen(QColor(255, 0, 255), 1.5));
        drawCross(painter, frameToWidget(*runMarks_.reportedCenter), 9);
    }
    painter.setPen(QPen(QColor(255, 255, 0), 1.5));
    for (const QPointF& point : edgePoints_) {
        const QPointF at = frameToWidget(point);
        painter.drawLine(at - QPointF(4, 4), at + QPointF(4, 4));
        painter.drawLine(at - QPointF(4, -4), at + QPointF(4, -4));
    }
}

}  // namespace calicenter::gui

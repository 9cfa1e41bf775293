#include "marking_view.h"

#include "mark_model.h"

#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

const QColor MarkingView::kRingColor(0, 230, 0);

namespace {

constexpr double kFineStep = 0.1;

double distance(const QPointF& a, const QPointF& b) { return QLineF(a, b).length(); }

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
        const double fromCenter = distance(center, QPointF(event->pos()) + QPointF(0.5, 0.5));
        if (fromCenter <= kHandleReach) {
            gesture_ = Gesture::PressedCenter;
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
    const bool beyondClick = (event->pos() - pressWidget_).manhattanLength() >= kDragThreshold;
    switch (gesture_) {
    case Gesture::Pressed:
        if (beyondClick) {
            gesture_ = Gesture::Drawing;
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
        gesture_ = ended;
        follow(frameAt(event->pos()));
        gesture_ = Gesture::None;
        break;
    case Gesture::None: break;
    }
}

void MarkingView::addEdgePoint(const QPointF& point) {
    edgePoints_.append(point);
    if (edgePoints_.size() == 3) {
        const auto circle = circleThroughPoints(edgePoints_[0], edgePoints_[1], edgePoints_[2]);
        edgePoints_.clear();
        if (circle) {
            mark_->setCircle(*circle);
        } else {
            emit notice(tr("The three points lie on one line: no circle passes through them."));
        }
    }
    update();
}

void MarkingView::keyPressEvent(QKeyEvent* event) {
    const double step = event->modifiers() & Qt::ShiftModifier ? kFineStep : 1.0;
    switch (event->key()) {
    case Qt::Key_Left: mark_->nudge(-step, 0); break;
    case Qt::Key_Right: mark_->nudge(step, 0); break;
    case Qt::Key_Up: mark_->nudge(0, -step); break;
    case Qt::Key_Down: mark_->nudge(0, step); break;
    case Qt::Key_Escape:
        edgePoints_.clear();
        update();
        break;
    default: FrameView::keyPressEvent(event); return;
    }
    event->accept();
}

void MarkingView::paintLayers(QPainter& painter) {
    const double s = scale();
    for (const MarkedCircle& proposal : runMarks_.proposals) {
        painter.setPen(QPen(QColor(255, 200, 0), 1.5, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(frameToWidget(proposal.center()), proposal.radius * s, proposal.radius * s);
    }
    for (const RunMarks::Sample& sample : runMarks_.samples) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(sample.inlier ? QColor(0, 160, 255) : QColor(255, 40, 40));
        painter.drawEllipse(frameToWidget(sample.point), 1.5, 1.5);
    }
    if (runMarks_.refined) {
        const MarkedCircle& refined = *runMarks_.refined;
        painter.setPen(QPen(QColor(0, 200, 255), 1.5, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(frameToWidget(refined.center()), refined.radius * s, refined.radius * s);
        drawCross(painter, frameToWidget(refined.center()), 5);
    }
    if (const auto& circle = mark_->circle()) {
        const QPointF center = frameToWidget(circle->center());
        const double radius = circle->radius * s;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(kRingColor, 2));
        painter.drawEllipse(center, radius, radius);
        // Handles: a square at the centre, a knob on the rim.
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(kRingColor);
        painter.drawRect(QRectF(center - QPointF(3, 3), QSizeF(6, 6)));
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

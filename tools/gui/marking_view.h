#pragma once

#include "gui/circle_geometry.h"
#include "gui/frame_view.h"

#include <QPointF>
#include <QVector>

#include <optional>
#include <vector>

namespace calicenter::gui {

class MarkModel;

// What the last run found, drawn over the frame beside the mark.
struct RunMarks {
    std::optional<QPointF> reportedCenter;
    std::optional<MarkedCircle> refined;
    struct Sample {
        QPointF point;
        bool inlier;
    };
    std::vector<Sample> samples;
    std::vector<MarkedCircle> proposals;
};

// The frame view with the marking on it: drag from the centre outwards for a
// new circle, or click three points on its edge; drag the centre handle to
// move it and the rim to resize it; arrow keys nudge the centre by a pixel,
// with Shift by a tenth. Esc forgets the edge points clicked so far.
class MarkingView : public FrameView {
    Q_OBJECT
public:
    explicit MarkingView(MarkModel* mark, QWidget* parent = nullptr);

    void setRunMarks(const RunMarks& marks);
    const QVector<QPointF>& edgePoints() const { return edgePoints_; }
    // Drops the edge points clicked so far: Esc, or a new frame, where they
    // would mean nothing.
    void forgetEdgePoints();

    static constexpr int kDragThreshold = 3;  // widget pixels before a press becomes a drag
    static constexpr int kHandleReach = 6;    // widget pixels around a handle that grab it
    static const QColor kRingColor;

signals:
    // Three clicked points that give no circle, and the like.
    void notice(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintLayers(QPainter& painter) override;

private:
    enum class Gesture { None, Pressed, PressedCenter, PressedRim, Drawing, Moving, Resizing };

    void addEdgePoint(const QPointF& point);
    void paintSamples(QPainter& painter);
    void follow(const QPointF& framePoint);

    MarkModel* mark_;
    RunMarks runMarks_;
    QVector<QPointF> edgePoints_;
    Gesture gesture_ = Gesture::None;
    QPoint pressWidget_;
    QPointF pressFrame_;
    QPointF grabOffset_;  // centre minus pointer, while moving
};

}  // namespace calicenter::gui

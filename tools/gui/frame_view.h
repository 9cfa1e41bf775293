#pragma once

#include "gui/display_image.h"

#include <QPoint>
#include <QPointF>
#include <QWidget>

namespace calicenter::gui {

// Shows a frame: fit to the window, zoom with the wheel around the pointer,
// pan with the middle button or with space held, 1:1, and the pixel grid at
// high zoom. Frame coordinates follow OpenCV: the centre of pixel (i, j) is
// at (i, j), so pixel i spans i - 0.5 to i + 0.5.
class FrameView : public QWidget {
    Q_OBJECT
public:
    explicit FrameView(QWidget* parent = nullptr);

    // Fits a frame of a new size; keeps zoom and position for one of the same
    // size (the module's overlay in place of the frame, say).
    void setDisplay(const DisplayImage& display);
    const DisplayImage& display() const { return display_; }

    double scale() const { return scale_; }
    QPointF widgetToFrame(const QPointF& widgetPoint) const;
    QPointF frameToWidget(const QPointF& framePoint) const;
    // The frame point under the pointer at widget pixel `position`: its centre.
    QPointF frameAt(const QPoint& position) const { return widgetToFrame(QPointF(position) + QPointF(0.5, 0.5)); }

    // Keeps the frame point under `anchor` (widget coordinates) where it is.
    void setScale(double scale, const QPointF& anchor);
    void panBy(const QPoint& delta);
    // Puts the frame point at the middle of the view, at the present zoom.
    void centerOn(const QPointF& framePoint);

    static constexpr double kMinScale = 1.0 / 64;
    static constexpr double kMaxScale = 64.0;
    static constexpr double kGridScale = 8.0;  // from this zoom on, the grid shows

public slots:
    void fitToWindow();
    void actualSize();
    void zoomIn();
    void zoomOut();

signals:
    void pointerMoved(const QPointF& framePoint);
    void pointerLeft();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

    // Handles panning; true when the event was a panning one.
    bool panEvent(QMouseEvent* event);
    // Drawn over the frame, in widget coordinates.
    virtual void paintLayers(QPainter& painter);

private:
    void paintFrame(QPainter& painter, const QRect& exposed);
    void paintGrid(QPainter& painter, const QRect& exposed);
    void setOrigin(const QPointF& origin);
    void updateCursor();

    DisplayImage display_;
    double scale_ = 1.0;
    QPointF origin_;  // widget position of the frame's top-left pixel edge; whole pixels
    bool fitted_ = true;
    bool spaceHeld_ = false;
    bool panning_ = false;
    QPoint panLast_;
};

}  // namespace calicenter::gui

#pragma once

#include "gui/circle_geometry.h"

#include <QObject>

#include <optional>

namespace calicenter::gui {

// The marked circle: at most one, edited by the view, the value fields and the
// buttons alike, each change announced once.
class MarkModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<MarkedCircle>& circle() const { return circle_; }

    void setCircle(const MarkedCircle& circle);
    void clear();
    // Moves the centre by (dx, dy) pixels, rounded once to float.
    void nudge(double dx, double dy);

signals:
    void changed();

private:
    std::optional<MarkedCircle> circle_;
};

}  // namespace calicenter::gui

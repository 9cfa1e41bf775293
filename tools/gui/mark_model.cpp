/*
 * Holds the optional circle and emits changed() only when the stored value differs, which keeps
 * listeners from rerunning for nothing.
 */
#include "gui/mark_model.h"

#include <cmath>

namespace calicenter::gui {

void MarkModel::setCircle(const MarkedCircle& circle) {
    MarkedCircle kept = circle;
    // Done before the comparison, so a radius of -5 on a circle of 5 is no change.
    kept.radius = std::fabs(kept.radius);
    if (circle_ && *circle_ == kept) {
        return;
    }
    circle_ = kept;
    emit changed();
}

void MarkModel::clear() {
    if (!circle_) {
        return;
    }
    circle_.reset();
    emit changed();
}

void MarkModel::nudge(double dx, double dy) {
    if (!circle_) {
        return;
    }
    MarkedCircle moved = *circle_;
    moved.x = static_cast<float>(static_cast<double>(moved.x) + dx);
    moved.y = static_cast<float>(static_cast<double>(moved.y) + dy);
    setCircle(moved);
}

}  // namespace calicenter::gui

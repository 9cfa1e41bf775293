/*
 * Keeps the newest centres up to a capacity, dropping the oldest first, and signals after every
 * add and clear.
 */
#include "gui/centre_trace.h"

namespace calicenter::gui {

// A capacity of 0 or 1 becomes 2.
CentreTrace::CentreTrace(int capacity, QObject* parent) : QObject(parent), capacity_(std::max(2, capacity)) {}

void CentreTrace::add(const QPointF& centre) {
    centres_.push_back(centre);
    while (static_cast<int>(centres_.size()) > capacity_) {
        centres_.pop_front();
    }
    emit changed();
}

void CentreTrace::clear() {
    centres_.clear();
    emit changed();
}

}  // namespace calicenter::gui

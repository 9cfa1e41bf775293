#pragma once

#include <QObject>
#include <QPointF>

#include <deque>

namespace calicenter::gui {

// The measured centre over the last frames of a live source, oldest first.
class CentreTrace : public QObject {
    Q_OBJECT
public:
    explicit CentreTrace(int capacity = 300, QObject* parent = nullptr);

    void add(const QPointF& centre);
    void clear();
    const std::deque<QPointF>& centres() const { return centres_; }
    int capacity() const { return capacity_; }

signals:
    void changed();

private:
    int capacity_;
    std::deque<QPointF> centres_;
};

}  // namespace calicenter::gui

#pragma once

#include <QWidget>

namespace calicenter::gui {

class CentreTrace;

// The centre's x and y over the last frames of a live source, each drawn
// against its own range, newest on the right, with the latest values.
class StripChart : public QWidget {
    Q_OBJECT
public:
    explicit StripChart(const CentreTrace* trace, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {320, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const CentreTrace* trace_;
};

}  // namespace calicenter::gui

#pragma once

#include "measure/circle_measure.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace calicenter::gui {


// The circle measured from the frame's edges near the mark: where it is, how
// sure, how far from the mark; and a button that moves the mark onto it.
class RefinementPanel : public QWidget {
    Q_OBJECT
public:
    explicit RefinementPanel(QWidget* parent = nullptr);

    void showMeasurement(const measure::CircleMeasurement& measurement);
    void clear();

    QString summaryText() const;
    QString centerText() const;
    QString shapeText() const;
    QString warningsText() const;
    QPushButton* snapButton() const { return snap_; }

signals:
    void snapRequested();

private:
    QLabel* summary_;
    QLabel* center_;
    QLabel* radius_;
    QLabel* errors_;
    QLabel* residual_;
    QLabel* edges_;
    QLabel* offset_;
    QLabel* shape_;     // an ellipse's axes and direction
    QLabel* warnings_;  // why the standard errors were widened
    QPushButton* snap_;
};

}  // namespace calicenter::gui

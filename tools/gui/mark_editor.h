#pragma once

#include <QWidget>

class QLineEdit;

namespace calicenter::gui {

class MarkModel;

// The mark's centre and radius as text: shown exactly as the module reads
// them, and taken exactly as typed (Enter or leaving the field applies).
class MarkEditor : public QWidget {
    Q_OBJECT
public:
    explicit MarkEditor(MarkModel* mark, QWidget* parent = nullptr);

    QLineEdit* xField() const { return x_; }
    QLineEdit* yField() const { return y_; }
    QLineEdit* radiusField() const { return radius_; }

private:
    void showMark();
    void apply();

    MarkModel* mark_;
    QLineEdit* x_;
    QLineEdit* y_;
    QLineEdit* radius_;
};

}  // namespace calicenter::gui

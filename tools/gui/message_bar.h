#pragma once

#include <QFrame>

class QLabel;

namespace calicenter::gui {


// A line above the frame for what went wrong, without stopping the user:
// it stays until closed or replaced.
class MessageBar : public QFrame {
    Q_OBJECT
public:
    explicit MessageBar(QWidget* parent = nullptr);

    void showMessage(const QString& text);
    QString text() const;

private:
    QLabel* label_;
};

}  // namespace calicenter::gui

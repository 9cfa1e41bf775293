#pragma once

#include "gui/module_runner.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace calicenter::gui {


// What the last run gave: answer, reported centre, template, log lines, and
// in words why a run answered false.
class ResultPanel : public QWidget {
    Q_OBJECT
public:
    explicit ResultPanel(QWidget* parent = nullptr);

    void showResult(const RunResultPtr& result);
    void showIdle(const QString& hint);

    QString answerText() const;
    QString centerText() const;
    QString templateText() const;
    QString overlayText() const;
    QString logText() const;

private:
    QLabel* answer_;
    QLabel* center_;
    QLabel* templateSize_;
    QLabel* overlay_;
    QLabel* thumbnail_;
    QPlainTextEdit* log_;
};

}  // namespace calicenter::gui

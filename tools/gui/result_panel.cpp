/*
 * Turns the result of one run into rows of text, a thumbnail and a log box. The constructor builds
 * the form and ends in the idle state; after that showResult() rewrites each field from the shared
 * result, which it reads but does not keep, and showIdle() blanks the fields and puts a hint in
 * the answer row. The accessors return what the widgets show, wording included.
 */
#include "gui/result_panel.h"

#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace calicenter::gui {

ResultPanel::ResultPanel(QWidget* parent)
    : QWidget(parent),
      answer_(new QLabel),
      center_(new QLabel),
      templateSize_(new QLabel),
      overlay_(new QLabel),
      thumbnail_(new QLabel),
      log_(new QPlainTextEdit) {
    // Notes wrap: the side panel scrolls up and down only.
    for (QLabel* note : {answer_, templateSize_, overlay_}) {
        note->setWordWrap(true);
    }
    for (QLabel* label : {answer_, center_, templateSize_, overlay_}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    thumbnail_->setFixedSize(kThumbnailSide, kThumbnailSide);
    thumbnail_->setAlignment(Qt::AlignCenter);
    thumbnail_->setFrameShape(QFrame::StyledPanel);
    log_->setReadOnly(true);
    // Past 200 lines the oldest are dropped, so a long log keeps its end.
    log_->setMaximumBlockCount(200);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_->setFixedHeight(96);

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(tr("Run"), answer_);
    form->addRow(tr("Centre"), center_);
    form->addRow(tr("Template"), templateSize_);
    form->addRow(QString(), thumbnail_);
    form->addRow(tr("Overlay"), overlay_);
    // The outer layout belongs to the panel and takes in the form, which makes the widgets in both
    // children of the panel.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addWidget(new QLabel(tr("Module log")));
    layout->addWidget(log_);
    showIdle(QString());
}

void ResultPanel::showIdle(const QString& hint) {
    answer_->setText(hint);
    center_->clear();
    templateSize_->clear();
    overlay_->clear();
    thumbnail_->clear();
    log_->clear();
}

void ResultPanel::showResult(const RunResultPtr& result) {
    const RunOutputs& outputs = result->outputs;
    // Doubts about the mark do not turn a true answer into a false one; they follow it as a note,
    // joined by semicolons.
    if (outputs.ok) {
        answer_->setText(result->warnings.isEmpty() ? tr("true")
                                                    : tr("true; note: %1").arg(result->warnings.join(QStringLiteral("; "))));
        answer_->setStyleSheet(QString());
    } else {
        answer_->setText(tr("false: %1").arg(result->failure));
        answer_->setStyleSheet(QStringLiteral("color: #b00000"));
    }
    // The published point is the module's float centre widened to double.
    center_->setText(outputs.center ? QStringLiteral("%1, %2").arg(exactText(float(outputs.center->x())),
                                                                  exactText(float(outputs.center->y())))
                                    : tr("none"));
    // There are three cases: a size such as 64 × 64 px, an explanation when the run answered true
    // but left the template empty, and "none" when it answered false. The overlay row below
    // follows the same pattern.
    if (outputs.ok && !outputs.templ.empty()) {
        templateSize_->setText(tr("%1 × %2 px").arg(outputs.templ.cols).arg(outputs.templ.rows));
    } else {
        templateSize_->setText(outputs.ok ? tr("empty (the circle's square leaves the frame or is under a pixel wide)") : tr("none"));
    }
    if (outputs.ok && !outputs.picture.isNull()) {
        overlay_->setText(tr("%1 × %2 px").arg(outputs.picture.width()).arg(outputs.picture.height()));
    } else {
        overlay_->setText(outputs.ok ? tr("none (the module draws none on frames deeper than 8 bits)") : tr("none"));
    }
    // The worker supplies a QImage because pixmaps belong to the interface thread. A null image
    // gives a null pixmap, which also clears the thumbnail of an earlier run.
    thumbnail_->setPixmap(QPixmap::fromImage(result->templateThumbnail));
    QStringList lines;
    for (const LogEntry& entry : result->log) {
        // Both strings go into one arg() call, so a "%1" inside a log text is not taken for a
        // placeholder.
        lines << QStringLiteral("%1: %2").arg(LogCollector::levelName(entry.level), entry.text);
    }
    log_->setPlainText(lines.join(QLatin1Char('\n')));
}

QString ResultPanel::answerText() const { return answer_->text(); }
QString ResultPanel::centerText() const { return center_->text(); }
QString ResultPanel::templateText() const { return templateSize_->text(); }
QString ResultPanel::overlayText() const { return overlay_->text(); }
QString ResultPanel::logText() const { return log_->toPlainText(); }

}  // namespace calicenter::gui

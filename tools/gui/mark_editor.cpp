/*
 * Keeps three text fields and the mark in step, in both directions. An edit that is finished goes
 * through apply() into the model, and the model's changed signal comes back through showMark(),
 * which rewrites the text. setText() does not emit editingFinished, so this does not loop.
 */
#include "gui/mark_editor.h"

#include "gui/mark_model.h"

#include <QDoubleValidator>
#include <QFormLayout>
#include <QLineEdit>

#include <cmath>

namespace calicenter::gui {

MarkEditor::MarkEditor(MarkModel* mark, QWidget* parent)
    : QWidget(parent), mark_(mark), x_(new QLineEdit), y_(new QLineEdit), radius_(new QLineEdit) {
    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addRow(tr("Centre x"), x_);
    layout->addRow(tr("Centre y"), y_);
    layout->addRow(tr("Radius"), radius_);
    for (QLineEdit* field : {x_, y_, radius_}) {
        auto* validator = new QDoubleValidator(field);
        // toFloat() reads the C locale, so the validator must accept the same form, with a point
        // and not a comma.
        validator->setLocale(QLocale::c());
        field->setValidator(validator);
        field->setPlaceholderText(tr("pixels"));
        connect(field, &QLineEdit::editingFinished, this, &MarkEditor::apply);
    }
    connect(mark_, &MarkModel::changed, this, &MarkEditor::showMark);
    showMark();
}

void MarkEditor::showMark() {
    const auto& circle = mark_->circle();
    x_->setText(circle ? exactText(circle->x) : QString());
    y_->setText(circle ? exactText(circle->y) : QString());
    radius_->setText(circle ? exactText(circle->radius) : QString());
}

void MarkEditor::apply() {
    bool okX = false, okY = false, okR = false;
    const float x = x_->text().toFloat(&okX);
    const float y = y_->text().toFloat(&okY);
    const float radius = radius_->text().toFloat(&okR);
    if (okX && okY && okR && std::isfinite(x) && std::isfinite(y) && std::isfinite(radius)) {
        mark_->setCircle({x, y, radius});
        // setCircle() stays silent when nothing changes: 10.0 typed over 10 needs this call to
        // restore the text.
        showMark();
    } else if (mark_->circle()) {
        showMark();  // back to the values in force
    }
}

}  // namespace calicenter::gui

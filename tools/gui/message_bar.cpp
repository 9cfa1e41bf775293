/*
 * Builds a peach-coloured strip with a wrapping, selectable label and a close button; it starts
 * hidden, each message overwrites the label and shows the strip, and closing merely hides it.
 */
#include "gui/message_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace calicenter::gui {

MessageBar::MessageBar(QWidget* parent) : QFrame(parent), label_(new QLabel) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(255, 228, 196));
    colours.setColor(QPalette::WindowText, QColor(80, 20, 0));
    setPalette(colours);
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* close = new QToolButton;
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    close->setToolTip(tr("Close"));
    connect(close, &QToolButton::clicked, this, &QWidget::hide);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 4, 4);
    layout->addWidget(label_, 1);
    layout->addWidget(close);
    hide();
}

void MessageBar::showMessage(const QString& text) {
    label_->setText(text);
    show();
}

// Closing leaves the old text in the label, so a hidden bar has to answer with an empty string
// here.
QString MessageBar::text() const { return isHidden() ? QString() : label_->text(); }

}  // namespace calicenter::gui

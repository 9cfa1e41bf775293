/*
 * Lays out the figures of a measured circle as a form of read-only labels with a button beneath,
 * and passes the button's click on as a signal without changing the mark itself. Each measurement
 * begins with clear(), which blanks the labels and disables the button. A circle that was not
 * found stops there with its reason; a found one fills the rows and enables the button last. The
 * text accessors read the labels back, so they give the translated, rounded strings on display.
 */
#include "gui/refinement_panel.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

namespace calicenter::gui {

namespace {

// Three fixed decimals, so 12.34567 reads 12.346 and an error below 0.0005 reads 0.000.
QString pixels(double value) { return QString::number(value, 'f', 3); }

}  // namespace

RefinementPanel::RefinementPanel(QWidget* parent)
    : QWidget(parent),
      summary_(new QLabel),
      center_(new QLabel),
      radius_(new QLabel),
      errors_(new QLabel),
      residual_(new QLabel),
      edges_(new QLabel),
      offset_(new QLabel),
      shape_(new QLabel),
      warnings_(new QLabel),
      snap_(new QPushButton(tr("Move the Mark onto It"))) {
    summary_->setWordWrap(true);
    // The layout is installed on the panel, so the labels and the button, created without a
    // parent, become its children as they are added and are deleted with it.
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(summary_);
    form->addRow(tr("Centre"), center_);
    form->addRow(tr("Radius"), radius_);
    form->addRow(tr("Shape"), shape_);
    form->addRow(tr("Std. error"), errors_);
    form->addRow(tr("Residual"), residual_);
    form->addRow(tr("Edges"), edges_);
    form->addRow(tr("From mark"), offset_);
    form->addRow(tr("Warnings"), warnings_);
    form->addRow(snap_);
    for (QLabel* label : {summary_, center_, radius_, errors_, residual_, edges_, offset_, shape_, warnings_}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
    }
    snap_->setToolTip(tr("Set the mark to the measured centre and radius."));
    connect(snap_, &QPushButton::clicked, this, &RefinementPanel::snapRequested);
    // Needs the labels and the button to exist, and leaves the panel blank with nothing to snap
    // to.
    clear();
}

void RefinementPanel::clear() {
    for (QLabel* label : {summary_, center_, radius_, errors_, residual_, edges_, offset_, shape_, warnings_}) {
        label->clear();
    }
    snap_->setEnabled(false);
}

void RefinementPanel::showMeasurement(const measure::CircleMeasurement& m) {
    clear();
    // The button stays disabled from clear(), so a circle that was not found cannot move the mark.
    if (!m.found) {
        summary_->setText(tr("Not found: %1").arg(QString::fromStdString(m.reason)));
        return;
    }
    // Outline and shape vary independently: ellipse or circle decides the shape row, ring or disk
    // the radius row, and both together pick one of four summaries.
    const bool ellipse = m.outline == measure::OutlineShape::Ellipse;
    if (m.shape == measure::CircleShape::Ring) {
        summary_->setText(ellipse ? tr("An elliptic ring, measured from its edges")
                                  : tr("A ring, measured from its edges"));
    } else {
        summary_->setText(ellipse ? tr("An ellipse, measured from its edge") : tr("A disk, measured from its edge"));
    }
    if (ellipse) {
        // Under perspective the ellipse's centre is not where the circle's
        // centre is seen; the tooltip says so where the numbers are.
        shape_->setText(tr("ellipse: a %1 ± %2, b %3 ± %4 px, at %5 ± %6°")
                            .arg(pixels(m.ellipse.a), pixels(m.ellipse.sigmaA), pixels(m.ellipse.b),
                                 pixels(m.ellipse.sigmaB), QString::number(m.ellipse.angle, 'f', 2),
                                 QString::number(m.ellipse.sigmaAngle, 'f', 2)));
        shape_->setToolTip(tr("The centre is the ellipse's. Under perspective it is not the image of the "
                              "circle's centre."));
    } else {
        shape_->setText(tr("circle"));
        // clear() empties the texts but not the tooltips, so the note left by an earlier ellipse
        // has to be removed here.
        shape_->setToolTip(QString());
    }
    QStringList warnings;
    for (const std::string& warning : m.warnings) {
        warnings << QString::fromStdString(warning);
    }
    // Saying "none" tells a measurement without warnings from a blank panel with no measurement.
    warnings_->setText(warnings.isEmpty() ? tr("none") : warnings.join(QLatin1Char('\n')));
    center_->setText(QStringLiteral("%1, %2").arg(pixels(m.x), pixels(m.y)));
    radius_->setText(m.shape == measure::CircleShape::Ring
                         ? tr("%1 (inner %2, outer %3)").arg(pixels(m.radius), pixels(m.innerRadius),
                                                             pixels(m.outerRadius))
                         : pixels(m.radius));
    errors_->setText(tr("x %1, y %2, r %3 px").arg(pixels(m.sigmaX), pixels(m.sigmaY), pixels(m.sigmaRadius)));
    residual_->setText(tr("%1 px RMS").arg(pixels(m.rms)));
    // Coverage is a fraction of the rim, so 0.874 shows as 87%, and a gap of 12.6 degrees shows as
    // 13.
    edges_->setText(tr("%1 of %2 inliers, %3% of the rim, largest gap %4°")
                        .arg(m.inliers)
                        .arg(m.edges)
                        .arg(qRound(m.coverage * 100))
                        .arg(qRound(m.largestGap)));
    offset_->setText(tr("%1 px").arg(pixels(m.shift)));
    snap_->setEnabled(true);
}

QString RefinementPanel::summaryText() const { return summary_->text(); }
QString RefinementPanel::centerText() const { return center_->text(); }
QString RefinementPanel::shapeText() const { return shape_->text(); }
QString RefinementPanel::warningsText() const { return warnings_->text(); }

}  // namespace calicenter::gui

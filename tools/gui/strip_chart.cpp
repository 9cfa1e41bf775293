/*
 * Draws the x and y of a trace of centres as two lines in stacked bands, each scaled to its own
 * range. A change in the trace schedules a repaint, and paintEvent() then reads the whole trace
 * afresh. The chart keeps no points of its own, just a pointer to a trace it does not own.
 */
#include "gui/strip_chart.h"

#include "gui/centre_trace.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <functional>

namespace calicenter::gui {

StripChart::StripChart(const CentreTrace* trace, QWidget* parent) : QWidget(parent), trace_(trace) {
    setMinimumHeight(100);
    // update() merely schedules a paint, so several changes in quick succession can share one.
    connect(trace_, &CentreTrace::changed, this, qOverload<>(&QWidget::update));
}

void StripChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().mid().color());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const std::deque<QPointF>& centres = trace_->centres();
    const int half = height() / 2;
    const QFontMetrics metrics(font());
    struct Band {
        const char* name;
        std::function<double(const QPointF&)> value;
        QColor colour;
        QRect area;
    };
    // With an odd height the lower band takes the spare pixel: 101 splits into 50 and 51.
    const Band bands[] = {
        {"x", [](const QPointF& p) { return p.x(); }, QColor(200, 60, 40), QRect(0, 0, width(), half)},
        {"y", [](const QPointF& p) { return p.y(); }, QColor(40, 90, 200), QRect(0, half, width(), height() - half)},
    };
    for (const Band& band : bands) {
        // The top margin leaves room for the label, so the line does not run through it.
        const QRect plot = band.area.adjusted(4, metrics.height() + 2, -4, -4);
        painter.setPen(palette().text().color());
        QString label = QString::fromLatin1(band.name);
        // An empty trace has no front() or back() to read; its bands show just their names.
        if (!centres.empty()) {
            double low = band.value(centres.front()), high = low;
            for (const QPointF& c : centres) {
                low = std::min(low, band.value(c));
                high = std::max(high, band.value(c));
            }
            label += QStringLiteral(" %1 px (range %2)").arg(band.value(centres.back()), 0, 'f', 3).arg(high - low, 0, 'g', 3);
            // A range below a hundredth of a pixel is drawn as that much, so
            // that a still centre shows as a flat line, not as magnified noise.
            const double span = std::max(high - low, 0.01);
            const double mid = (high + low) / 2.0;
            QPainterPath path;
            // The frames held span the width, the newest on the right.
            const double step = double(plot.width()) / double(std::max<size_t>(1, centres.size() - 1));
            // Five centres over 200 pixels are 50 apart. A single centre sits at the right edge,
            // and its path is a lone moveTo that draws no line.
            const double x0 = plot.right() - step * double(centres.size() - 1);
            for (size_t i = 0; i < centres.size(); ++i) {
                // Widget y grows downwards, hence the minus. The range fills nine tenths of the
                // height: in a plot 100 pixels high, values from 10.0 to 10.4 put 10.4 at 45
                // pixels above the middle.
                const QPointF at(x0 + step * double(i),
                                 plot.center().y() - (band.value(centres[i]) - mid) / span * plot.height() * 0.9);
                if (i == 0) {
                    path.moveTo(at);
                } else {
                    path.lineTo(at);
                }
            }
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(band.colour, 1.5));
            painter.drawPath(path);
            painter.setRenderHint(QPainter::Antialiasing, false);
        }
        painter.setPen(band.colour.darker(120));
        painter.drawText(band.area.adjusted(6, 2, -6, 0), Qt::AlignLeft | Qt::AlignTop, label);
    }
}

}  // namespace calicenter::gui

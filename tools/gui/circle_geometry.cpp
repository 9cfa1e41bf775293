#include "gui/circle_geometry.h"

#include "common/report/json_text.h"

#include <QString>

#include <cmath>

namespace calicenter::gui {

std::optional<MarkedCircle> circleThroughPoints(const QPointF& a, const QPointF& b, const QPointF& c) {
    // Centre relative to a, from the two perpendicular bisectors.
    const double bx = b.x() - a.x(), by = b.y() - a.y();
    const double cx = c.x() - a.x(), cy = c.y() - a.y();
    const double d = 2.0 * (bx * cy - by * cx);
    const double scale = std::max({std::hypot(bx, by), std::hypot(cx, cy), 1e-12});
    if (std::fabs(d) < 1e-9 * scale * scale) {
        return std::nullopt;
    }
    const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    const double ux = (cy * b2 - by * c2) / d;
    const double uy = (bx * c2 - cx * b2) / d;
    return MarkedCircle{static_cast<float>(a.x() + ux), static_cast<float>(a.y() + uy),
                        static_cast<float>(std::hypot(ux, uy))};
}

QString exactText(float value) {
    if (!std::isfinite(value)) {
        return QString::number(value);
    }
    return QString::fromLatin1(jsonFloat(value));
}

}  // namespace calicenter::gui

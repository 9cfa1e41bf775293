#pragma once

#include "measure/circle_measure.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace calicenter {

// The measuring library's results as cali-center reports them.

// "dark-to-bright" or "bright-to-dark", seen from the centre outwards.
QString polarityName(measure::EdgePolarity polarity);

// "circle" or "ellipse".
QString outlineName(measure::OutlineShape outline);

// The shape --shape names, or nothing for a word that is none.
std::optional<measure::OutlineShape> outlineFromName(const QString& name);

// x, y, radius, sigma {x, y, radius, xy}, rms, edges, inliers, coverage,
// largestGap, polarity, shift, shape, warnings; for a ring also inner and
// outer (radii, or for an ellipse {a, b, angle}); for an ellipse
// ellipse {a, b, angle, sigma {a, b, angle}}.
QJsonObject refinedJson(const measure::CircleMeasurement& m);

// Each proposal as {x, y, radius, score, refined}, best first.
QJsonArray foundJson(const std::vector<measure::CircleProposal>& found);

}  // namespace calicenter

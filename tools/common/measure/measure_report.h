#pragma once

#include "measure/circle_measure.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace calicenter {

// The measuring library's results as cali-center reports them.

// "dark-to-bright" or "bright-to-dark", seen from the centre outwards.
QString polarityName(measure::EdgePolarity polarity);

// x, y, radius, sigma {x, y, radius, xy}, rms, edges, inliers, coverage,
// largestGap, polarity, shift; for a ring also inner and outer.
QJsonObject refinedJson(const measure::CircleMeasurement& m);

// Each proposal as {x, y, radius, score, refined}, best first.
QJsonArray foundJson(const std::vector<measure::CircleProposal>& found);

}  // namespace calicenter

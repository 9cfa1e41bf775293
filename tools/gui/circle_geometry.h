#pragma once

#include <QPointF>
#include <QString>

namespace calicenter::gui {

// A circle in image coordinates. Float, because that is what the region
// record carries: the window marks exactly what the module will read.
struct MarkedCircle {
    float x = 0.0f;
    float y = 0.0f;
    float radius = 0.0f;

    QPointF center() const { return {x, y}; }
    bool operator==(const MarkedCircle& other) const {
        return x == other.x && y == other.y && radius == other.radius;
    }
    bool operator!=(const MarkedCircle& other) const { return !(*this == other); }
};

// The shortest decimal text that reads back as the same float, as cali-center
// prints it, so that a value shown, typed back or handed to cali-center stays
// bit for bit the same.
QString exactText(float value);

}  // namespace calicenter::gui

/*
 * Prints floats through jsonFloat, except that NaN and infinity get Qt's text instead of null.
 */
#include "gui/circle_geometry.h"

#include "common/report/json_text.h"

#include <QString>

#include <cmath>

namespace calicenter::gui {

QString exactText(float value) {
    if (!std::isfinite(value)) {
        return QString::number(value);
    }
    return QString::fromLatin1(jsonFloat(value));
}

}  // namespace calicenter::gui

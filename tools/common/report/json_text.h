#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <utility>
#include <vector>

namespace calicenter {

// JSON text built from pieces, for reports whose numbers must read as the
// module holds them. QJsonDocument prints every number as a double, so a
// float's widened value (347.6f as 347.6000061035156) would show; these
// pieces let such a number be written from the float itself.

// The shortest decimal that reads back as the same float (std::to_chars);
// null for a value JSON cannot hold (NaN, infinity).
QByteArray jsonFloat(float value);

// Any JSON value as QJsonDocument writes it, compact.
QByteArray jsonValue(const QJsonValue& value);

// An array of elements that are JSON text already.
QByteArray jsonArray(const std::vector<QByteArray>& elements);

// An object of members whose values are JSON text already, in the given order.
using JsonMembers = std::vector<std::pair<QString, QByteArray>>;
QByteArray jsonObject(const JsonMembers& members);

}  // namespace calicenter

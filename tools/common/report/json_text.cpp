/*
 * Builds JSON by joining pieces that are JSON text already, so that floats can be printed from
 * their own digits while other values go through QJsonDocument. The array and object builders copy
 * their pieces in unchecked, so each piece must be complete JSON.
 */
#include "common/report/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <charconv>
#include <cmath>

namespace calicenter {

QByteArray jsonFloat(float value) {
    if (!std::isfinite(value)) {
        return QByteArrayLiteral("null");
    }
    char text[32];
    // The longest shortest-form float is far below 32 characters. to_chars writes no terminator,
    // so the length comes from end.ptr.
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return QByteArray(text, static_cast<int>(end.ptr - text));
}

QByteArray jsonValue(const QJsonValue& value) {
    // QJsonDocument writes arrays and objects only; a one-element array is
    // written and its brackets dropped.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray jsonArray(const std::vector<QByteArray>& elements) {
    QByteArray text("[");
    for (const QByteArray& element : elements) {
        if (text.size() > 1) {
            text += ',';
        }
        text += element;
    }
    return text + ']';
}

QByteArray jsonObject(const JsonMembers& members) {
    QByteArray text("{");
    for (const auto& [name, value] : members) {
        if (text.size() > 1) {
            text += ',';
        }
        text += jsonValue(name) + ':' + value;
    }
    return text + '}';
}

}  // namespace calicenter

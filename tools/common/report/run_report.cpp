/*
 * Lays out what a run answered and logged as members sorted by name, then joins them into one
 * object. The centre and sizes are taken from the outputs only when the run answered true; the log
 * and the answer are written either way.
 */
#include "common/report/run_report.h"

#include "common/report/json_text.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace calicenter {

namespace {

// QJsonObject keeps its keys sorted, so 640 by 480 reads {"height":480,"width":640}.
QByteArray sizeOrNull(int width, int height, bool present) {
    if (!present) {
        return QByteArrayLiteral("null");
    }
    return jsonValue(QJsonObject{{QStringLiteral("width"), width}, {QStringLiteral("height"), height}});
}

}  // namespace

JsonMembers reportMembers(const RunOutputs& outputs, const std::vector<LogEntry>& log, const JsonMembers& extra) {
    QJsonArray lines;
    for (const LogEntry& entry : log) {
        lines.append(QJsonObject{{QStringLiteral("level"), LogCollector::levelName(entry.level)},
                                 {QStringLiteral("text"), entry.text}});
    }
    const bool ok = outputs.ok;
    QByteArray center("null");
    if (ok && outputs.center) {
        // The published point is the module's float centre widened to double,
        // so narrowing it gives that float back exactly.
        center = jsonObject({{QStringLiteral("x"), jsonFloat(static_cast<float>(outputs.center->x()))},
                             {QStringLiteral("y"), jsonFloat(static_cast<float>(outputs.center->y()))}});
    }
    JsonMembers members{
        {QStringLiteral("center"), center},
        {QStringLiteral("image"),
         sizeOrNull(outputs.picture.width(), outputs.picture.height(), ok && !outputs.picture.isNull())},
        {QStringLiteral("log"), jsonValue(lines)},
        {QStringLiteral("ok"), jsonValue(ok)},
        {QStringLiteral("template"), sizeOrNull(outputs.templ.cols, outputs.templ.rows, ok && !outputs.templ.empty())},
    };
    members.insert(members.end(), extra.begin(), extra.end());
    // The members above are listed in order already, so this places the extra ones among them.
    // Names are not merged: an extra member with a name already used stays, directly after the
    // built-in one, because the sort is stable.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return members;
}

QByteArray reportJson(const RunOutputs& outputs, const std::vector<LogEntry>& log, const JsonMembers& extra) {
    return jsonObject(reportMembers(outputs, log, extra));
}

}  // namespace calicenter

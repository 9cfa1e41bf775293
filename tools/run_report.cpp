#include "run_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace {

struct Collected {
    QMutex mutex;
    std::vector<LogEntry> entries;
    bool echo = false;
};

Collected& collected() {
    static Collected c;
    return c;
}

void collect(QtMsgType level, const QMessageLogContext&, const QString& text) {
    Collected& c = collected();
    QMutexLocker lock(&c.mutex);
    c.entries.push_back({level, text});
    if (c.echo) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(logLevelName(level)), qPrintable(text));
    }
}

QJsonValue sizeOrNull(int width, int height, bool present) {
    if (!present) {
        return QJsonValue::Null;
    }
    return QJsonObject{{QStringLiteral("width"), width}, {QStringLiteral("height"), height}};
}

}  // namespace

LogCollector::LogCollector(bool echo) {
    collected().echo = echo;
    previous_ = qInstallMessageHandler(collect);
}

LogCollector::~LogCollector() { qInstallMessageHandler(previous_); }

std::vector<LogEntry> LogCollector::entries() const {
    Collected& c = collected();
    QMutexLocker lock(&c.mutex);
    return c.entries;
}

QByteArray reportJson(const RunOutputs& outputs, const std::vector<LogEntry>& log) {
    QJsonArray lines;
    for (const LogEntry& entry : log) {
        lines.append(QJsonObject{{QStringLiteral("level"), logLevelName(entry.level)},
                                 {QStringLiteral("text"), entry.text}});
    }
    const bool ok = outputs.ok;
    QJsonValue center = QJsonValue::Null;
    if (ok && outputs.center) {
        center = QJsonObject{{QStringLiteral("x"), outputs.center->x()}, {QStringLiteral("y"), outputs.center->y()}};
    }
    const QJsonObject report{
        {QStringLiteral("ok"), ok},
        {QStringLiteral("center"), center},
        {QStringLiteral("template"), sizeOrNull(outputs.templ.cols, outputs.templ.rows, ok && !outputs.templ.empty())},
        {QStringLiteral("image"),
         sizeOrNull(outputs.picture.width(), outputs.picture.height(), ok && !outputs.picture.isNull())},
        {QStringLiteral("log"), lines},
    };
    return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

/*
 * Gathers Qt's log messages during a run and renders the run's results together with such messages
 * as one JSON object. While a LogCollector is installed, messages go to collect, which stores them
 * under a lock and can echo them to standard error. The destructor puts the earlier handler back,
 * and entries returns a copy that can be passed to reportJson.
 */
#include "run_report.h"

#include "json_text.h"
#include "standard_error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct Collected {
    QMutex mutex;
    std::vector<LogEntry> entries;
    bool echo = false;
};

// Qt's message handler is a plain function without a user pointer, so the state it fills has to be
// process-wide.
Collected& collected() {
    static Collected c;
    return c;
}

QString levelName(QtMsgType level) {
    switch (level) {
    case QtDebugMsg: return QStringLiteral("debug");
    case QtInfoMsg: return QStringLiteral("info");
    case QtWarningMsg: return QStringLiteral("warning");
    case QtCriticalMsg:
    case QtFatalMsg: return QStringLiteral("critical");
    }
    return QStringLiteral("critical");
}

// The echo happens while the lock is held, so lines reach standard error in the order they are
// stored.
void collect(QtMsgType level, const QMessageLogContext&, const QString& text) {
    Collected& c = collected();
    QMutexLocker lock(&c.mutex);
    c.entries.push_back({level, text});
    if (c.echo) {
        writeErrorLine(QStringLiteral("%1: %2").arg(levelName(level), text));
    }
}

QByteArray sizeOrNull(int width, int height, bool present) {
    if (!present) {
        return QByteArrayLiteral("null");
    }
    return jsonValue(QJsonObject{{QStringLiteral("width"), width}, {QStringLiteral("height"), height}});
}

}  // namespace

LogCollector::LogCollector(bool echo) {
    Collected& c = collected();
    QMutexLocker lock(&c.mutex);
    // The store is shared, so creating a second collector wipes what an earlier one gathered; keep
    // one alive at a time.
    c.entries.clear();
    c.echo = echo;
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
        lines.append(QJsonObject{{QStringLiteral("level"), levelName(entry.level)},
                                 {QStringLiteral("text"), entry.text}});
    }
    // A failed run reports null for center, image and template, even if outputs still holds values
    // for them.
    const bool ok = outputs.ok;
    QByteArray center("null");
    if (ok && outputs.center) {
        // The published point is the module's float centre widened to double,
        // so narrowing it gives that float back exactly.
        center = jsonObject({{QStringLiteral("x"), jsonFloat(static_cast<float>(outputs.center->x()))},
                             {QStringLiteral("y"), jsonFloat(static_cast<float>(outputs.center->y()))}});
    }
    return jsonObject({
        {QStringLiteral("center"), center},
        {QStringLiteral("image"),
         sizeOrNull(outputs.picture.width(), outputs.picture.height(), ok && !outputs.picture.isNull())},
        {QStringLiteral("log"), jsonValue(lines)},
        {QStringLiteral("ok"), jsonValue(ok)},
        {QStringLiteral("template"), sizeOrNull(outputs.templ.cols, outputs.templ.rows, ok && !outputs.templ.empty())},
    });
}

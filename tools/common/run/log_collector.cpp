/*
 * Routes Qt's messages to the collector that is current on the thread logging them. The first
 * collector installs one process-wide handler; a thread-local pointer names the innermost
 * collector, and each puts its predecessor back when destroyed. Collectors must therefore be
 * destroyed on the thread that made them, in reverse order.
 */
#include "common/run/log_collector.h"

#include "common/console/standard_error.h"

#include <mutex>

namespace calicenter {

namespace {

thread_local LogCollector* current = nullptr;

QtMessageHandler previousHandler = nullptr;
std::once_flag installed;

}  // namespace

LogCollector::LogCollector(bool echo) : echo_(echo), outer_(current) {
    // The handler is process-wide and stays: it routes each message by its thread.
    std::call_once(installed, [] { previousHandler = qInstallMessageHandler(&LogCollector::collect); });
    current = this;
}

LogCollector::~LogCollector() { current = outer_; }

QString LogCollector::levelName(QtMsgType level) {
    switch (level) {
    case QtDebugMsg: return QStringLiteral("debug");
    case QtInfoMsg: return QStringLiteral("info");
    case QtWarningMsg: return QStringLiteral("warning");
    case QtCriticalMsg:
    case QtFatalMsg: return QStringLiteral("critical");
    }
    return QStringLiteral("critical");
}

void LogCollector::collect(QtMsgType level, const QMessageLogContext& context, const QString& text) {
    LogCollector* collector = current;
    if (collector == nullptr) {
        if (previousHandler != nullptr) {
            previousHandler(level, context, text);
        }
        return;
    }
    // The pointer is thread-local, so messages from other threads do not reach this list and no
    // lock is taken.
    collector->entries_.push_back({level, text});
    if (collector->echo_) {
        writeErrorLine(QStringLiteral("%1: %2").arg(levelName(level), text));
    }
}

}  // namespace calicenter

/*
 * Replaces Qt's process-wide message handler for an object's lifetime, either to store messages or
 * to drop them. A stored message goes from Qt through collect() into one static list, which every
 * LogCapture shares and lines() returns by reference without taking the mutex. Each destructor
 * puts back the handler its constructor found, so nested objects must end in reverse order.
 */
#include "support/log_capture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex& mutex() {
    static QMutex m;
    return m;
}

std::vector<LogLine>& captured() {
    static std::vector<LogLine> lines;
    return lines;
}

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Qt calls the handler on whichever thread logs, so appends from several threads must take
    // turns.
    QMutexLocker lock(&mutex());
    const bool hasContext = context.file != nullptr || context.line != 0 || context.function != nullptr;
    captured().push_back(LogLine{type, message, hasContext});
}

const char* levelName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "?";
}

}  // namespace

void PrintTo(const LogLine& line, std::ostream* os) {
    *os << levelName(line.level) << ": \"" << line.text.toStdString() << '"'
        << (line.hasContext ? " (with context)" : "");
}

LogLine debugLine(const char* text) { return LogLine{QtDebugMsg, QString::fromUtf8(text)}; }

LogLine warningLine(const char* text) { return LogLine{QtWarningMsg, QString::fromUtf8(text)}; }

// The list outlives each capture, so it is emptied here; otherwise lines from an earlier capture
// would remain.
LogCapture::LogCapture() : previous_(qInstallMessageHandler(collect)) { clear(); }

LogCapture::~LogCapture() { qInstallMessageHandler(previous_); }

const std::vector<LogLine>& LogCapture::lines() const { return captured(); }

void LogCapture::clear() {
    QMutexLocker lock(&mutex());
    captured().clear();
}

LogSilencer::LogSilencer()
    : previous_(qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {})) {}

LogSilencer::~LogSilencer() { qInstallMessageHandler(previous_); }

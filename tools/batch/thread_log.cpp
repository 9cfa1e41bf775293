/*
 * Hands Qt log messages to the innermost log of the thread that raised them, through one installed
 * handler and a thread-local pointer. Logs on a thread link up through outer_ like a stack, so
 * they must end in reverse order of creation.
 */
#include "thread_log.h"

#include <atomic>
#include <cstdio>

namespace {

thread_local ThreadLog* openLog = nullptr;
std::atomic<QtMessageHandler> fallback{nullptr};

void route(QtMsgType level, const QMessageLogContext& context, const QString& text) {
    if (ThreadLog* log = openLog) {
        log->append(level, text);
    } else if (const QtMessageHandler next = fallback.load()) {
        next(level, context, text);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
}

}  // namespace

QString logLevelName(QtMsgType level) {
    switch (level) {
    case QtDebugMsg: return QStringLiteral("debug");
    case QtInfoMsg: return QStringLiteral("info");
    case QtWarningMsg: return QStringLiteral("warning");
    case QtCriticalMsg:
    case QtFatalMsg: return QStringLiteral("critical");
    }
    // Reached by a value outside the cases above.
    return QStringLiteral("critical");
}

LogRouting::LogRouting() : previous_(qInstallMessageHandler(route)) {
    // A nested LogRouting finds route already installed. Stored as the fallback, it would make
    // route call itself without end for a thread with no log.
    if (previous_ != route) {
        fallback.store(previous_);
    }
}

LogRouting::~LogRouting() {
    qInstallMessageHandler(previous_);
    if (previous_ != route) {
        fallback.store(nullptr);
    }
}

void LogRouting::processWide() { static LogRouting routing; }

ThreadLog::ThreadLog(Echo echo) : echo_(std::move(echo)), outer_(openLog) { openLog = this; }

ThreadLog::~ThreadLog() { openLog = outer_; }

void ThreadLog::append(QtMsgType level, const QString& text) {
    entries_.push_back({level, text});
    if (echo_) {
        echo_(entries_.back());
    }
}

std::vector<LogEntry> ThreadLog::take() {
    std::vector<LogEntry> taken;
    taken.swap(entries_);
    return taken;
}

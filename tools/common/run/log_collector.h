#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace calicenter {

struct LogEntry {
    QtMsgType level;
    QString text;
};

// Collects the Qt messages of the thread that creates it, while it lives, so
// that runs in several threads each get their own lines (the module logs on
// the thread that runs it). With `echo` each line also goes to standard
// error as it comes. Messages of threads without a collector go on to the
// handler that was in place before the first collector. Collectors nest; the
// innermost collects.
class LogCollector {
public:
    explicit LogCollector(bool echo);
    ~LogCollector();
    LogCollector(const LogCollector&) = delete;
    LogCollector& operator=(const LogCollector&) = delete;

    const std::vector<LogEntry>& entries() const { return entries_; }

    // "debug", "info", "warning", "critical".
    static QString levelName(QtMsgType level);

private:
    static void collect(QtMsgType level, const QMessageLogContext& context, const QString& text);

    std::vector<LogEntry> entries_;
    bool echo_;
    LogCollector* outer_;
};

}  // namespace calicenter

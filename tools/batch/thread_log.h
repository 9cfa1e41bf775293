#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

struct LogEntry {
    QtMsgType level;
    QString text;
};

// "debug", "info", "warning" or "critical" (fatal included).
QString logLevelName(QtMsgType level);

// Qt has one message handler for the whole process. While a LogRouting
// lives, each message goes to the ThreadLog open on the thread that logged
// it; messages from a thread with none go to the handler installed before.
// Create it before the threads that log and end it after they have ended.
class LogRouting {
public:
    LogRouting();
    ~LogRouting();
    LogRouting(const LogRouting&) = delete;
    LogRouting& operator=(const LogRouting&) = delete;

private:
    QtMessageHandler previous_;
};

// Collects the messages of the thread it was made on, while it lives. The
// innermost one on a thread takes them.
class ThreadLog {
public:
    ThreadLog();
    ~ThreadLog();
    ThreadLog(const ThreadLog&) = delete;
    ThreadLog& operator=(const ThreadLog&) = delete;

    void append(QtMsgType level, const QString& text);

    // The messages so far; the log starts empty again.
    std::vector<LogEntry> take();

private:
    std::vector<LogEntry> entries_;
    ThreadLog* outer_;
};

#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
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
// Create it before the threads that log and end it after they have ended;
// processWide() is one that lives as long as the process.
class LogRouting {
public:
    LogRouting();
    ~LogRouting();
    LogRouting(const LogRouting&) = delete;
    LogRouting& operator=(const LogRouting&) = delete;

    static void processWide();

private:
    QtMessageHandler previous_;
};

// Collects the messages of the thread it was made on, while it lives. The
// innermost one on a thread takes them. `echo`, when given, also sees each
// message as it comes, on the thread that logged it.
class ThreadLog {
public:
    using Echo = std::function<void(const LogEntry&)>;
    explicit ThreadLog(Echo echo = {});
    ~ThreadLog();
    ThreadLog(const ThreadLog&) = delete;
    ThreadLog& operator=(const ThreadLog&) = delete;

    void append(QtMsgType level, const QString& text);

    // The messages so far; the log starts empty again.
    std::vector<LogEntry> take();

private:
    std::vector<LogEntry> entries_;
    Echo echo_;
    ThreadLog* outer_;
};

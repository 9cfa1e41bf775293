#pragma once

#include <QString>
#include <QtGlobal>

#include <ostream>
#include <vector>

struct LogLine {
    QtMsgType level;
    QString text;
    bool hasContext = false;  // any file, line or function given with the message

    bool operator==(const LogLine& other) const { return level == other.level && text == other.text; }
};

void PrintTo(const LogLine& line, std::ostream* os);

LogLine debugLine(const char* text);
LogLine warningLine(const char* text);

// Collects every Qt message while it lives, in place of Qt's own output.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogLine>& lines() const;
    void clear();

private:
    QtMessageHandler previous_;
};

// Drops every Qt message while it lives, for tests that run many frames.
class LogSilencer {
public:
    LogSilencer();
    ~LogSilencer();
    LogSilencer(const LogSilencer&) = delete;
    LogSilencer& operator=(const LogSilencer&) = delete;

private:
    QtMessageHandler previous_;
};

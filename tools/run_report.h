#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QtGlobal>

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

struct LogEntry {
    QtMsgType level;
    QString text;
};

// Collects Qt's messages, from every thread, while it lives (one collector
// at a time: the handler is process-wide); with `echo` each line also goes to
// standard error as it comes.
class LogCollector {
public:
    explicit LogCollector(bool echo);
    ~LogCollector();
    LogCollector(const LogCollector&) = delete;
    LogCollector& operator=(const LogCollector&) = delete;

    std::vector<LogEntry> entries() const;

private:
    QtMessageHandler previous_;
};

struct RunOutputs {
    bool ok = false;
    std::optional<QPointF> center;
    cv::Mat templ;
    QImage picture;
};

// One JSON object: ok, center, template and image sizes (null when absent), log.
QByteArray reportJson(const RunOutputs& outputs, const std::vector<LogEntry>& log);

#pragma once

#include "json_text.h"
#include "log_collector.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QString>

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

struct RunOutputs {
    bool ok = false;
    std::optional<QPointF> center;
    cv::Mat templ;
    QImage picture;
};

// One JSON object: ok, center, template and image sizes (null when absent),
// log, and the extra members (each value JSON text already); keys in order.
QByteArray reportJson(const RunOutputs& outputs, const std::vector<LogEntry>& log, const JsonMembers& extra = {});
// The same members in the same order, for reports that add their own in
// front (a batch's index and frame).
JsonMembers reportMembers(const RunOutputs& outputs, const std::vector<LogEntry>& log, const JsonMembers& extra = {});

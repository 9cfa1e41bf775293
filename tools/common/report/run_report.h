#pragma once

#include "common/report/json_text.h"
#include "common/run/log_collector.h"
#include "common/run/module_run.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace calicenter {

// One JSON object: ok, center, template and image sizes (null when absent),
// log, and the extra members (each value JSON text already); keys in order.
QByteArray reportJson(const RunOutputs& outputs, const std::vector<LogEntry>& log, const JsonMembers& extra = {});
// The same members in the same order, for reports that add their own in
// front (a batch's index and frame).
JsonMembers reportMembers(const RunOutputs& outputs, const std::vector<LogEntry>& log, const JsonMembers& extra = {});

}  // namespace calicenter

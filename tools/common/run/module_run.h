#pragma once

#include "calicenter/algo.h"
#include "common/input/region_record.h"
#include "common/run/log_collector.h"

#include <QImage>
#include <QPointF>
#include <QString>

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace calicenter {

// What a run answered and published.
struct RunOutputs {
    bool ok = false;
    std::optional<QPointF> center;
    cv::Mat templ;
    QImage picture;
};

// Runs an algorithm object once on a frame, as a host does: it declares its
// parameters, then runs with a frame source holding the frame and a store
// holding the region record. `outputs` gets what the run answered and
// published, `log` the module's lines (echoed on standard error with
// `echoLog`). False, with `error` naming it, when the module let an
// exception through or the record could not be built.
bool runModule(IAlgo& algo, const cv::Mat& frame, const RoiInput& roi, bool echoLog, RunOutputs& outputs,
               std::vector<LogEntry>& log, QString& error);

}  // namespace calicenter

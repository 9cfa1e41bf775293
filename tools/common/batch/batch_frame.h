#pragma once

#include "calicenter/algo.h"
#include "measure/circle_measure.h"
#include "common/batch/batch_summary.h"
#include "common/batch/frame_outputs.h"
#include "common/exit_status.h"
#include "common/input/region_record.h"
#include "common/run/log_collector.h"
#include "measure/circle_measure.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <vector>

namespace calicenter {

// One frame of a batch: what a worker does with it, and what it gives.

// One frame on its way through the pipeline.
struct BatchFrame {
    int index = 0;
    QJsonValue frame;  // the file as given, or the video's frame number
    QString name;      // what {name} stands for
    QString path;      // a file, decoded by the worker
    cv::Mat image;     // a video frame, decoded by the reader
};

// What a frame gave, ready to be handed on in frame order.
struct FrameResult {
    QByteArray line;
    QStringList notes;        // for standard error
    QStringList doubts;       // said once for the batch, however many frames share them
    std::vector<LogEntry> log;
    int status = kExitRunTrue;
    FrameFigures figures;
    QStringList row;          // the CSV row
};

// Everything a worker needs, fixed before the first frame.
struct BatchPlan {
    RoiInput roi;                         // the mark, unless found in each frame
    bool refine = false;
    bool find = false;
    measure::OutlineShape outline = measure::OutlineShape::Automatic;  // --shape
    measure::RefineOptions refineOptions;  // --lens
    std::vector<OutputPattern> patterns;  // --overlay, --template, --refined-overlay
    bool fromVideo = false;

    bool measuring() const { return refine || find; }
};

// The CSV table's columns; the refined circle's only when measuring.
QStringList csvHeader(bool measuring);

// Runs the module on the frame (read here when it is a file), measures it
// when asked and writes its own outputs: the line, notes and figures.
FrameResult runFrame(const BatchPlan& plan, BatchFrame& frame, IAlgo& algo);

}  // namespace calicenter

#pragma once

#include "calicenter/algo.h"
#include "measure/circle_measure.h"
#include "common/batch/batch_summary.h"
#include "common/batch/frame_outputs.h"
#include "common/exit_status.h"
#include "common/input/region_record.h"
#include "common/measure/frame_measure.h"
#include "common/run/log_collector.h"
#include "measure/circle_measure.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <memory>
#include <optional>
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
    // A live source's frame: when it was grabbed, in steady-clock seconds,
    // so that its line can say how late its result is.
    std::optional<double> grabbedAt;
};

// A --find frame whose proposals are known but not yet chosen from: the
// choice follows the previous frame's, so it is made in frame order.
struct ProposedFrame {
    BatchFrame frame;
    Measured measured;
};

// What a frame gave, ready to be handed on in frame order.
struct FrameResult {
    // Set instead of the rest while a --find frame waits for its choice.
    std::shared_ptr<ProposedFrame> proposed;
    QByteArray line;
    QString frameName;        // the frame as its line names it: the file, or the video's frame number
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
    FindSettings findSettings;
    // With --find: the first frame takes the proposal nearest this (--circle)
    // rather than the best.
    std::optional<measure::CircleMark> findNear;
    // With --find: frames are proposed on by the workers and chosen from in
    // frame order by a ProposalFollower; without, each takes its best.
    bool follow = false;
    measure::OutlineShape outline = measure::OutlineShape::Automatic;  // --shape
    measure::RefineOptions refineOptions;  // --lens
    std::vector<OutputPattern> patterns;  // --overlay, --template, --refined-overlay
    bool fromVideo = false;

    bool measuring() const { return refine || find; }
};

// The CSV table's columns; the refined circle's only when measuring.
QStringList csvHeader(bool measuring);

// A frame's row under those columns: `ok` "true", "false" or empty when the
// module did not run; `frame` the file as given or the video frame's number.
QStringList csvRow(bool measuring, int index, const QString& frame, const FrameFigures& figures, const QString& ok,
                   const QString& error);

// Runs the module on the frame (read here when it is a file), measures it
// when asked and writes its own outputs: the line, notes and figures. With
// --find and `follow` it only proposes circles, and answers them as `proposed`.
FrameResult runFrame(const BatchPlan& plan, BatchFrame& frame, IAlgo& algo);

// Chooses among a --find frame's proposals in frame order, so that the
// choices never depend on how many frames run at once.
class ProposalFollower {
public:
    explicit ProposalFollower(std::optional<measure::CircleMark> near) : near_(near) {}

    // The first frame with proposals takes the best, or the one nearest
    // `near`; each later frame the one that continues the circle chosen
    // last. Then runs the module on it as the frames without --find are run.
    FrameResult finish(const BatchPlan& plan, ProposedFrame& proposed, IAlgo& algo);

private:
    std::optional<measure::CircleMark> near_;
    std::optional<measure::CircleMark> previous_;
    int previousIndex_ = -1;
};

}  // namespace calicenter

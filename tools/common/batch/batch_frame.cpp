/*
 * Takes one frame of a batch from its path or pixels to a FrameResult with its JSON line, CSV row,
 * figures, notes and status. runFrame does the whole work unless the plan follows a circle from
 * frame to frame; then it stops at the proposals and hands them on, and ProposalFollower::finish
 * chooses one and runs the module. finish compares each frame with the last circle it refined, so
 * frames must reach it in the order they are to be followed. Errors and frames without a circle
 * also get a line and a row.
 */
#include "common/batch/batch_frame.h"

#include "common/batch/csv_table.h"
#include "common/batch/latest_frame.h"
#include "common/exit_status.h"
#include "common/input/frame_reader.h"
#include "common/measure/frame_measure.h"
#include "common/measure/measure_report.h"
#include "common/output/output_files.h"
#include "common/report/json_text.h"
#include "common/report/run_report.h"
#include "common/run/module_run.h"

#include <cmath>

namespace calicenter {

namespace {

// A name such as "a.png" stays as it is and the number 7 becomes "7". Whatever is neither a string
// nor a whole number comes out as "0", the default of toInt().
QString frameText(const QJsonValue& frame) {
    return frame.isString() ? frame.toString() : QString::number(frame.toInt());
}

QStringList csvRow(const BatchPlan& plan, const BatchFrame& frame, const FrameFigures& figures, const QString& ok,
                   const QString& error) {
    return calicenter::csvRow(plan.measuring(), frame.index, frameText(frame.frame), figures, ok, error);
}

double printedFloat(double widened) { return jsonFloat(static_cast<float>(widened)).toDouble(); }

QByteArray frameLine(const BatchFrame& frame, const JsonMembers& members) {
    JsonMembers line{{QStringLiteral("index"), jsonValue(frame.index)}, {QStringLiteral("frame"), jsonValue(frame.frame)}};
    // The delay runs up to the moment this line is built, so the module's run and the writing of
    // the frame's files are in it. 0.01234 s becomes 123.4, rounds to 123 and is given as 12.3 ms.
    // A frame without a grab time gets no "latency".
    if (frame.grabbedAt) {
        // Milliseconds from the grab to the result, to a tenth.
        const double late = std::round((steadySeconds() - *frame.grabbedAt) * 10000.0) / 10.0;
        line.push_back({QStringLiteral("latency"), jsonValue(late)});
    }
    line.insert(line.end(), members.begin(), members.end());
    return jsonObject(line);
}

// Serves both a frame that can't be read and a run that raised an error: the status is the same,
// and only the outcome tells them apart. The row's ok cell stays empty because the module gave no
// answer.
FrameResult errorResult(const BatchPlan& plan, const BatchFrame& frame, FrameFigures::Outcome outcome,
                        const QString& error) {
    FrameResult result;
    result.line = frameLine(frame, {{QStringLiteral("error"), jsonValue(error)}});
    // The line on standard output is easily missed in a long batch.
    result.notes << QStringLiteral("frame %1: %2").arg(frame.index).arg(error);
    result.status = kExitRunFalse;
    result.figures.outcome = outcome;
    result.figures.index = frame.index;
    result.row = csvRow(plan, frame, result.figures, QString(), error);
    return result;
}

// Writes the frame's own outputs; a line for each that is not written.
bool writeFrameOutputs(const BatchPlan& plan, const BatchFrame& frame, const cv::Mat& image, const RunOutputs& run,
                       const Measured& measured, QStringList& notes) {
    bool all = true;
    // The patterns are expanded anew for each frame from its index and name. A failure is noted
    // and the remaining outputs are still tried.
    for (const OutputPattern& output : plan.patterns) {
        const QString path = expandPattern(output.pattern, frame.index, frame.name);
        QString reason;
        if (output.option == QLatin1String("--refined-overlay")) {
            reason = writeRefinedOverlay(image, measured, path);
        } else if (output.option == QLatin1String("--overlay")) {
            reason = writeRunOverlay(run, path, image.depth());
        } else {
            // Whatever is not one of the two overlays is written as the template, so a new kind of
            // output needs its own branch above.
            reason = writeRunTemplate(run, path);
        }
        if (!reason.isEmpty()) {
            notes << QStringLiteral("%1 %2 not written: %3").arg(output.option, path, reason);
            all = false;
        }
    }
    return all;
}

// --find found no circle, or none that continues the previous frame's: the
// module has no mark and does not run.
FrameResult nothingFound(const BatchPlan& plan, const BatchFrame& frame, const Measured& measured,
                         bool followed = true) {
    FrameResult result;
    JsonMembers members = measuredJson(measured);
    if (!followed) {
        // Put in front of the measurement, so it follows the index, the frame and any latency on
        // the line.
        members.insert(members.begin(), {QStringLiteral("followed"), jsonValue(false)});
    }
    result.line = frameLine(frame, members);
    result.status = kExitNothingFound;
    result.figures.outcome = FrameFigures::Outcome::NotRun;
    result.figures.index = frame.index;
    // Set in both cases; notFollowed adds that there were proposals but none continued the circle.
    result.figures.nothingFound = true;
    result.figures.notFollowed = !followed;
    for (const OutputPattern& output : plan.patterns) {
        result.notes << QStringLiteral("%1 %2 not written: no circle found in the frame")
                            .arg(output.option, expandPattern(output.pattern, frame.index, frame.name));
    }
    // Both ok and error stay empty: the module did not run, yet nothing went wrong. The outcome
    // NotRun still counts as measured, so refined_found reads "false".
    result.row = csvRow(plan, frame, result.figures, QString(), QString());
    return result;
}

// Runs the module with `roi` as its mark and measures as asked.
FrameResult runWithMark(const BatchPlan& plan, const BatchFrame& frame, const cv::Mat& image, const RoiInput& roi,
                        Measured& measured, IAlgo& algo) {
    RunOutputs run;
    FrameResult result;
    QString error;
    if (!runModule(algo, image, roi, false, run, result.log, error)) {
        return errorResult(plan, frame, FrameFigures::Outcome::Raised, error);
    }
    // Only a mark given for the whole batch is questioned here; with --find the mark was measured
    // in this very frame.
    if (!plan.find) {
        result.doubts = circleWarnings(roi, image.size());
        const QString refusal = recordRefusalReason(roi, image.size());
        if (!run.ok && !refusal.isEmpty()) {
            result.doubts << QStringLiteral("the runs answer false: ") + refusal;
        }
    }
    // With --find the measurement came with the proposal, and refining again would overwrite it.
    if (plan.refine && !plan.find) {
        refineMark(image, roi, measured, plan.refineOptions);
    }
    // Must come after the refinement, which the refined overlay draws.
    const bool allWritten = writeFrameOutputs(plan, frame, image, run, measured, result.notes);
    result.line = frameLine(frame, reportMembers(run, result.log, measuredJson(measured)));
    const bool nothing = measured.requested && !measured.refined.found;
    // A false answer outranks a missing refined circle, and that outranks an unwritten file. A
    // true run with no refined circle and a failed file gives kExitNothingFound.
    result.status = !run.ok   ? kExitRunFalse
                    : nothing ? kExitNothingFound
                              : (allWritten ? kExitRunTrue : kExitOutputNotWritten);
    // A reference into the result, so the figures filled in below are the ones the caller gets.
    // The row is built last because it reads them.
    FrameFigures& figures = result.figures;
    figures.index = frame.index;
    figures.outcome = run.ok ? FrameFigures::Outcome::RunTrue : FrameFigures::Outcome::RunFalse;
    figures.nothingFound = nothing;
    if (run.ok && run.center) {
        // The figures are those of the numbers the line prints: the module's
        // float, not its widening to double.
        figures.center = cv::Point2d(printedFloat(run.center->x()), printedFloat(run.center->y()));
    }
    if (measured.refined.found) {
        figures.refinedCenter = cv::Point2d(measured.refined.x, measured.refined.y);
        figures.refinedRadius = measured.refined.radius;
        figures.refinedShape = outlineName(measured.refined.outline);
        // For any other outline these three stay unset and their cells in the row empty.
        if (measured.refined.outline == measure::OutlineShape::Ellipse) {
            figures.refinedA = measured.refined.ellipse.a;
            figures.refinedB = measured.refined.ellipse.b;
            figures.refinedAngle = measured.refined.ellipse.angle;
        }
        for (const std::string& warning : measured.refined.warnings) {
            figures.refinedWarnings << QString::fromStdString(warning);
        }
    }
    result.row = csvRow(plan, frame, figures, run.ok ? QStringLiteral("true") : QStringLiteral("false"), QString());
    return result;
}

// The frame's run; the name it goes by is added by runFrame.
FrameResult runOneFrame(const BatchPlan& plan, BatchFrame& frame, IAlgo& algo) {
    // Takes the pixels out of the caller's frame, which has none afterwards. A frame with a path
    // is read from the file instead.
    cv::Mat image = std::move(frame.image);
    QString error;
    if (!frame.path.isEmpty() && !readFrame(frame.path, image, error)) {
        return errorResult(plan, frame, FrameFigures::Outcome::Unreadable, error);
    }
    Measured measured;
    measured.requested = plan.measuring();
    measured.options.outline = plan.outline;
    if (plan.find && !plan.follow) {
        RoiInput roi;
        if (!proposeMark(image, roi, measured, plan.findSettings)) {
            return nothingFound(plan, frame, measured);
        }
        return runWithMark(plan, frame, image, roi, measured, algo);
    }
    if (plan.find) {
        // Which proposal to take depends on the frame before, which is not known here. The result
        // therefore carries only the proposals, without line, row or status, until finish makes
        // the real one.
        FrameResult result;
        result.proposed = std::make_shared<ProposedFrame>();
        proposeCircles(image, plan.findSettings, result.proposed->measured);
        result.proposed->measured.requested = true;
        // The pixels were moved out above, so this copies the index, names and times, and the next
        // line puts the pixels back.
        result.proposed->frame = frame;
        result.proposed->frame.image = std::move(image);
        return result;
    }
    return runWithMark(plan, frame, image, plan.roi, measured, algo);
}

}  // namespace

QStringList csvRow(bool measuring, int index, const QString& frame, const FrameFigures& figures, const QString& ok,
                   const QString& error) {
    // A missing value becomes an empty cell, not a 0 that could pass for a measurement.
    auto number = [](const std::optional<double>& value) { return value ? csvNumber(*value) : QString(); };
    const auto x = [](const std::optional<cv::Point2d>& p) { return p ? std::optional<double>(p->x) : std::nullopt; };
    const auto y = [](const std::optional<cv::Point2d>& p) { return p ? std::optional<double>(p->y) : std::nullopt; };
    QStringList row{QString::number(index), frame, ok, number(x(figures.center)), number(y(figures.center))};
    if (measuring) {
        // refined_found has three states: empty when the frame was unreadable or the run raised an
        // error, otherwise "true" or "false" by whether there is a refined centre.
        const bool measured = figures.outcome != FrameFigures::Outcome::Unreadable &&
                              figures.outcome != FrameFigures::Outcome::Raised;
        row << (measured ? (figures.refinedCenter ? QStringLiteral("true") : QStringLiteral("false")) : QString())
            << number(x(figures.refinedCenter)) << number(y(figures.refinedCenter)) << number(figures.refinedRadius)
            << figures.refinedShape << number(figures.refinedA) << number(figures.refinedB)
            << number(figures.refinedAngle) << figures.refinedWarnings.join(QStringLiteral("; "));
    }
    return row << error;
}

// The columns must match csvRow cell for cell: 5 fixed ones, 9 more when measuring, and the error
// last, so 15 or 6 in all.
QStringList csvHeader(bool measuring) {
    QStringList header{QStringLiteral("index"), QStringLiteral("frame"), QStringLiteral("ok"),
                       QStringLiteral("center_x"), QStringLiteral("center_y")};
    if (measuring) {
        header << QStringLiteral("refined_found") << QStringLiteral("refined_x") << QStringLiteral("refined_y")
               << QStringLiteral("refined_radius") << QStringLiteral("shape") << QStringLiteral("a")
               << QStringLiteral("b") << QStringLiteral("angle") << QStringLiteral("warnings");
    }
    return header << QStringLiteral("error");
}

// The frame gives up its pixels in the call, but its name is still there to be read afterwards.
FrameResult runFrame(const BatchPlan& plan, BatchFrame& frame, IAlgo& algo) {
    FrameResult result = runOneFrame(plan, frame, algo);
    result.frameName = frameText(frame.frame);
    return result;
}

FrameResult ProposalFollower::finish(const BatchPlan& plan, ProposedFrame& proposed, IAlgo& algo) {
    Measured& measured = proposed.measured;
    const BatchFrame& frame = proposed.frame;
    FrameResult result;
    // No proposals leave previous_ as it was, so a later frame can pick the circle up again.
    if (measured.proposals.empty()) {
        result = nothingFound(plan, frame, measured);
    } else if (!previous_) {
        RoiInput roi;
        // Until a circle has been refined there is nothing to follow: the proposal nearest to
        // near_ is taken, or the first one when near_ is not set.
        takeProposal(near_ ? nearestProposal(measured.proposals, *near_) : 0, roi, measured);
        result = runWithMark(plan, frame, frame.image, roi, measured, algo);
    } else if (const std::optional<std::size_t> next = followingProposal(measured.proposals, *previous_)) {
        RoiInput roi;
        // The condition tests whether there is an index, not its value, so proposal 0 counts as a
        // match.
        takeProposal(*next, roi, measured);
        // A frame that follows says nothing of it, so that its line is the
        // one the frame gives alone whenever its best circle is the one followed.
        result = runWithMark(plan, frame, frame.image, roi, measured, algo);
    } else {
        const QString why = QStringLiteral("no proposal continues the circle of frame %1 (%2, %3, radius %4)")
                                .arg(previousIndex_)
                                .arg(previous_->x, 0, 'f', 2)
                                .arg(previous_->y, 0, 'f', 2)
                                .arg(previous_->radius, 0, 'f', 2);
        // Clears any refined circle left from the proposals and keeps only the reason, so this
        // frame doesn't report a circle it didn't follow.
        measured.refined = measure::CircleMeasurement{};
        measured.refined.reason = why.toStdString();
        result = nothingFound(plan, frame, measured, false);
        result.notes.prepend(QStringLiteral("frame %1: %2").arg(frame.index).arg(why));
    }
    // The reference moves on only with a refined circle, even if the module answered false. If
    // frame 4 is refined and frame 5 is not, frame 6 is compared with the circle of frame 4, and
    // the message names frame 4.
    if (result.figures.refinedCenter && result.figures.refinedRadius) {
        previous_ = measure::CircleMark{result.figures.refinedCenter->x, result.figures.refinedCenter->y,
                                        *result.figures.refinedRadius};
        previousIndex_ = frame.index;
    }
    result.frameName = frameText(frame.frame);
    return result;
}

}  // namespace calicenter

/*
 * Runs a module over the frames of a list of files or a video and prints a JSON line for each,
 * then a summary. runBatch refuses bad inputs and outputs before the first frame; then the source
 * numbers the frames, workers turn them into FrameResults through runFrame, and handOn takes these
 * in frame order to print them and fill the table and the summary. Workers share the plan, which
 * must not change once they start, and each has its own algorithm object. The exit status is the
 * highest one met, so a later good frame cannot hide an earlier failure.
 */
#include "batch_run.h"

#include "batch_summary.h"
#include "cli_run.h"
#include "csv_table.h"
#include "exit_status.h"
#include "frame_files.h"
#include "frame_outputs.h"
#include "frame_reader.h"
#include "json_text.h"
#include "module_loader.h"
#include "module_run.h"
#include "ordered_pipeline.h"
#include "output_checks.h"
#include "output_files.h"
#include "output_formats.h"
#include "progress_line.h"
#include "roi_input.h"
#include "run_report.h"
#include "spread_plot.h"
#include "standard_error.h"
#include "video_frames.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace {

// One frame on its way through the pipeline.
struct BatchFrame {
    // Place in the batch, counted from 0; for a video this is not the frame number.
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
    RoiInput roi;
    std::vector<OutputPattern> patterns;  // --overlay, --template
    bool fromVideo = false;
};

// errorResult and runFrame each build a row of six cells in this order, so a new column here needs
// a cell in both.
const QStringList kCsvHeader{QStringLiteral("index"),    QStringLiteral("frame"),    QStringLiteral("ok"),
                             QStringLiteral("center_x"), QStringLiteral("center_y"), QStringLiteral("error")};

// simplified() turns line breaks and runs of spaces into single spaces, so a refusal stays one
// line on standard error.
int refuse(const QString& message) {
    writeErrorLine(message.simplified());
    return kExitRefused;
}

QString frameText(const QJsonValue& frame) {
    return frame.isString() ? frame.toString() : QString::number(frame.toInt());
}

// Narrows the value to the module's float, formats it as the line does and reads that text back.
// If a float is printed as 0.1, the result is the double nearest 0.1, not the widened
// 0.100000001490116.
double printedFloat(double widened) { return jsonFloat(static_cast<float>(widened)).toDouble(); }

QByteArray frameLine(const BatchFrame& frame, const JsonMembers& members) {
    JsonMembers line{{QStringLiteral("index"), jsonValue(frame.index)}, {QStringLiteral("frame"), jsonValue(frame.frame)}};
    line.insert(line.end(), members.begin(), members.end());
    return jsonObject(line);
}

// The "ok" cell stays empty rather than "false", which tells a frame that gave no answer from one
// whose run answered false.
FrameResult errorResult(const BatchFrame& frame, FrameFigures::Outcome outcome, const QString& error) {
    FrameResult result;
    result.line = frameLine(frame, {{QStringLiteral("error"), jsonValue(error)}});
    result.status = kExitRunFalse;
    result.figures.outcome = outcome;
    result.figures.index = frame.index;
    result.row = QStringList{QString::number(frame.index), frameText(frame.frame), QString(), QString(), QString(), error};
    return result;
}

// Writes the frame's own outputs; a line for each that is not written.
bool writeFrameOutputs(const BatchPlan& plan, const BatchFrame& frame, const RunOutputs& run, int depth,
                       QStringList& notes) {
    // A failed output does not end the loop: the remaining ones are still tried, and each failure
    // leaves its own note.
    bool all = true;
    for (const OutputPattern& output : plan.patterns) {
        // The path must be expanded from the same pattern, index and name as in runBatch's checks,
        // or the path written would not be the one checked.
        const QString path = expandPattern(output.pattern, frame.index, frame.name);
        const QString reason = output.option == QLatin1String("--overlay") ? writeRunOverlay(run, path, depth)
                                                                           : writeRunTemplate(run, path);
        if (!reason.isEmpty()) {
            notes << QStringLiteral("%1 %2 not written: %3").arg(output.option, path, reason);
            all = false;
        }
    }
    return all;
}

FrameResult runFrame(const BatchPlan& plan, BatchFrame& frame, IAlgo& algo) {
    cv::Mat image = std::move(frame.image);
    QString error;
    // An empty path marks a video frame, whose image came with it. A file is decoded here, on the
    // worker, so that decoding runs in parallel too.
    if (!frame.path.isEmpty() && !readFrame(frame.path, image, error)) {
        return errorResult(frame, FrameFigures::Outcome::Unreadable, error);
    }
    RunOutputs run;
    FrameResult result;
    // Two kinds of failure are kept apart: false from runModule means the module raised an error
    // and there is no answer to report, while a run that answered false gets past this point with
    // run.ok false.
    if (!runModule(algo, image, plan.roi, false, run, result.log, error)) {
        return errorResult(frame, FrameFigures::Outcome::Raised, error);
    }
    result.doubts = circleWarnings(plan.roi, image.size());
    if (!run.ok) {
        const QString noCircle = noUsableCircleReason(plan.roi);
        if (!noCircle.isEmpty()) {
            result.doubts << QStringLiteral("the runs answer false: ") + noCircle;
        }
    }
    // The outputs are written for a run that answered false as well. In the status below that
    // answer outranks an output that failed, which then shows in the notes alone.
    const bool allWritten = writeFrameOutputs(plan, frame, run, image.depth(), result.notes);
    result.line = frameLine(frame, reportMembers(run, result.log));
    result.status = !run.ok ? kExitRunFalse : (allWritten ? kExitRunTrue : kExitOutputNotWritten);
    FrameFigures& figures = result.figures;
    figures.index = frame.index;
    figures.outcome = run.ok ? FrameFigures::Outcome::RunTrue : FrameFigures::Outcome::RunFalse;
    if (run.ok && run.center) {
        // The figures are those of the numbers the line prints: the module's
        // float, not its widening to double.
        figures.center = cv::Point2d(printedFloat(run.center->x()), printedFloat(run.center->y()));
    }
    result.row = QStringList{QString::number(frame.index), frameText(frame.frame),
                             run.ok ? QStringLiteral("true") : QStringLiteral("false"),
                             figures.center ? csvNumber(figures.center->x) : QString(),
                             figures.center ? csvNumber(figures.center->y) : QString(), QString()};
    return result;
}

// The files the arguments name: each file as given, each folder's image
// files in natural order.
bool listFrames(const QStringList& arguments, QStringList& files, QString& error) {
    for (const QString& argument : arguments) {
        // A path that does not exist is no folder either, so it is listed as a frame and left for
        // readFrame to judge, instead of refusing the batch.
        if (!QFileInfo(argument).isDir()) {
            files << argument;
            continue;
        }
        const QStringList inFolder = imageFilesIn(argument);
        if (inFolder.isEmpty()) {
            error = QStringLiteral("the folder %1 holds no image files").arg(argument);
            return false;
        }
        files << inFolder;
    }
    return true;
}

}  // namespace

int runBatch(const CliOptions& options) {
    BatchPlan plan;
    QString error;
    const std::optional<RoiInput> roi = readMark(options, error);
    if (!roi) {
        return refuse(error);
    }
    plan.roi = *roi;
    plan.fromVideo = !options.videoPath.isEmpty();

    // What the batch reads, and the frames as the patterns see them.
    QStringList files;
    VideoFrames video;
    std::optional<int> total;
    std::vector<PatternFrame> patternFrames;
    std::vector<NamedPath> inputs{{QStringLiteral("--module"), options.modulePath}};
    if (options.roiFromFile) {
        inputs.push_back({QStringLiteral("--roi"), options.roiPath});
    }
    if (plan.fromVideo) {
        const std::optional<FrameSpan> span = parseFrameSpan(options.framesText, options.everyText, error);
        if (!span) {
            return refuse(error);
        }
        if (!video.open(options.videoPath, *span, error)) {
            return refuse(error);
        }
        total = video.expectedCount();
        // An empty optional does not equal 0, so a video of unknown length goes on and just a
        // known count of zero is refused.
        if (total == 0) {
            return refuse(QStringLiteral("--frames %1 takes no frame of %2").arg(options.framesText, options.videoPath));
        }
        inputs.push_back({QStringLiteral("--video"), options.videoPath});
        // Frames past the end of a video of unknown length could still collide.
        const int listed = total.value_or(span->end ? framesInSpan(*span, *span->end) : 100000);
        // These are the names the patterns will see: with first 10 and every 5, indices 0, 1 and 2
        // stand for frames 10, 15 and 20. Without a count or an end to the span, the first 100000
        // are listed.
        for (int i = 0; i < listed; ++i) {
            patternFrames.push_back({i, QString::number(span->first + i * span->every)});
        }
    } else {
        if (!listFrames(options.framePaths, files, error)) {
            return refuse(error);
        }
        total = static_cast<int>(files.size());
        for (int i = 0; i < files.size(); ++i) {
            patternFrames.push_back({i, frameName(files[i], false)});
            // The frames count as inputs, so that an output naming one of them is found before it
            // could overwrite it.
            inputs.push_back({QStringLiteral("frame"), files[i]});
        }
    }

    // Every output is checked before the first frame runs.
    std::vector<NamedPath> once;
    // The table and the plot are written once for the batch under a plain path; the overlay and
    // the template are patterns, expanded for each frame.
    if (!options.csvPath.isEmpty()) {
        once.push_back({QStringLiteral("--csv"), options.csvPath});
    }
    if (!options.plotPath.isEmpty()) {
        once.push_back({QStringLiteral("--plot"), options.plotPath});
        const QString problem = matrixFormatProblem(options.plotPath, CV_8U, 3);
        if (!problem.isEmpty()) {
            return refuse(QStringLiteral("cannot write --plot %1: %2").arg(options.plotPath, problem));
        }
    }
    for (const NamedPath& output : once) {
        // The check's answer is stored in error and tested in one step; an empty text means no
        // problem.
        if (!(error = targetProblem(output.option, output.path)).isEmpty()) {
            return refuse(error);
        }
    }
    if (!(error = pathCollision(inputs, once)).isEmpty()) {
        return refuse(error);
    }
    if (!options.overlayPath.isEmpty()) {
        plan.patterns.push_back({QStringLiteral("--overlay"), options.overlayPath});
    }
    if (!options.templatePath.isEmpty()) {
        plan.patterns.push_back({QStringLiteral("--template"), options.templatePath});
    }
    for (const OutputPattern& output : plan.patterns) {
        const QString problem = output.option == QLatin1String("--overlay")
                                    ? pictureFormatProblem(output.pattern)
                                    : matrixFormatProblem(output.pattern, CV_8U, 1);
        if (!problem.isEmpty()) {
            return refuse(QStringLiteral("cannot write %1 %2: %3").arg(output.option, output.pattern, problem));
        }
        for (const PatternFrame& frame : patternFrames) {
            if (!(error = targetProblem(output.option, expandPattern(output.pattern, frame.index, frame.name)))
                     .isEmpty()) {
                return refuse(error);
            }
        }
    }
    QStringList readPaths;
    for (const NamedPath& input : inputs) {
        readPaths << input.path;
    }
    std::vector<OutputPattern> onceOutputs;
    for (const NamedPath& output : once) {
        onceOutputs.push_back({output.option, output.path});
    }
    // Two frames can expand to one path, for example under a pattern without a placeholder. The
    // patterns are therefore compared over the listed frames, together with the inputs and the
    // outputs written once.
    if (!(error = patternCollision(plan.patterns, patternFrames, readPaths, onceOutputs, canonicalTarget))
             .isEmpty()) {
        return refuse(error);
    }

    // Declared before algos, so on each return it is destroyed after the objects it created.
    host::ModuleLoader module;
    if (!module.load(options.modulePath)) {
        return refuse(module.errorString());
    }
    const int cores = std::max(1, QThread::idealThreadCount());
    // A --jobs above 0 replaces the number of cores, and the frame count caps either. With 8 cores
    // and 3 files this gives 3 workers; --jobs 16 on a video of unknown length gives 8, as cores
    // then stands in for the count.
    const int workers = std::max(1, std::min(options.jobs > 0 ? options.jobs : cores, total.value_or(cores)));
    std::vector<std::unique_ptr<IAlgo>> algos;
    for (int i = 0; i < workers; ++i) {
        // One object per worker, so frames running at the same time do not share a module's state.
        // Creating them here lets a failure still refuse the batch.
        algos.emplace_back(module.newInstance(nullptr));
        if (!algos.back()) {
            return refuse(QStringLiteral("the module could not create its algorithm object"));
        }
    }
    CsvTable csv;
    // Opening the table is the last step that can refuse, so an earlier refusal leaves it
    // unopened.
    if (!options.csvPath.isEmpty() && !csv.open(options.csvPath, kCsvHeader, error)) {
        return refuse(error);
    }
    if (workers > 1) {
        // The frames are the parallel work; OpenCV's own threads would only compete.
        cv::setNumThreads(1);
    }

    std::function<std::optional<BatchFrame>()> source;
    // Numbers the frames as they are handed out. It is a plain int, so source must not be called
    // from two threads at once.
    int taken = 0;
    if (plan.fromVideo) {
        source = [&]() -> std::optional<BatchFrame> {
            BatchFrame frame;
            int number = 0;
            if (!video.next(frame.image, number)) {
                return std::nullopt;
            }
            frame.index = taken++;
            frame.frame = number;
            frame.name = QString::number(number);
            return frame;
        };
    } else {
        source = [&]() -> std::optional<BatchFrame> {
            if (taken == files.size()) {
                return std::nullopt;
            }
            // Bound before taken++ moves on, so the file and the index belong together. Index and
            // name match those in patternFrames.
            const QString& file = files[taken];
            BatchFrame frame{taken++, file, frameName(file, false), file, {}};
            return frame;
        };
    }
    // Each makeWorker call takes the next object; the counter is atomic in case the calls come
    // from different threads. More calls than workers would index past the end of algos.
    std::atomic<int> nextAlgo{0};
    const auto makeWorker = [&]() -> std::function<FrameResult(BatchFrame&)> {
        IAlgo* algo = algos[static_cast<size_t>(nextAlgo++)].get();
        return [&plan, algo](BatchFrame& frame) { return runFrame(plan, frame, *algo); };
    };

    const ProgressMode mode = progressMode(options.quiet, options.progress, isatty(2) != 0);
    const bool linesOnTerminal = isatty(1) != 0;
    ProgressLine progress(mode, total, writeErrorText);
    BatchSummary summary;
    QSet<QString> said;
    int status = kExitRunTrue;
    bool linesLost = false;
    // Returning false stops the batch. It changes the summary, the table, the status and the set
    // of doubts without a lock, so its calls must not overlap.
    const auto handOn = [&](FrameResult& result) {
        QStringList lines;
        for (const QString& doubt : result.doubts) {
            // Doubts are compared by their text: the same one from 500 frames is printed once, at
            // the first of them.
            if (!said.contains(doubt)) {
                said.insert(doubt);
                lines << doubt;
            }
        }
        lines << result.notes;
        if (options.verbose) {
            for (const LogEntry& entry : result.log) {
                lines << QStringLiteral("frame %1: %2: %3")
                             .arg(result.figures.index)
                             .arg(LogCollector::levelName(entry.level), entry.text);
            }
        }
        if (!lines.isEmpty()) {
            // The progress text shares standard error with these lines, so it has to make way
            // first.
            progress.makeRoom();
            for (const QString& line : lines) {
                writeErrorLine(line);
            }
        }
        if (linesOnTerminal) {
            progress.makeRoom();  // the line would land behind the progress text
        }
        // On failure it returns before the table and the summary take the frame, so neither counts
        // a frame whose line was lost.
        if (!printReport(result.line)) {
            // The lines are the batch's first output: without them it stops.
            linesLost = true;
            status = std::max(status, kExitOutputNotWritten);
            return false;
        }
        if (!options.csvPath.isEmpty()) {
            csv.addRow(result.row);
        }
        summary.add(result.figures);
        status = std::max(status, result.status);
        progress.advance(summary.frames());
        // With failFast an output that was not written stops the batch too, not just a false run.
        // The frame that caused the stop is already printed and counted.
        return !(options.failFast && result.status != kExitRunTrue);
    };
    runInOrder<BatchFrame, FrameResult>({workers, 2 * workers}, source, makeWorker, handOn);
    // Must come after runInOrder, when the workers no longer use the objects, and while the module
    // that made them is still loaded.
    algos.clear();
    progress.finish(summary.frames());

    const QJsonObject line{{QStringLiteral("summary"), summary.json(false)}};
    // Skipped once a frame's line could not be printed, since the summary goes out the same way.
    if (!linesLost && !printReport(QJsonDocument(line).toJson(QJsonDocument::Compact))) {
        status = std::max(status, kExitOutputNotWritten);
    }
    // Reached after an early stop as well, so the table then keeps the rows handed on so far. A
    // failure raises the status but does not hold back the plot.
    if (!options.csvPath.isEmpty() && !csv.commit(error)) {
        writeErrorLine(QStringLiteral("--csv %1 not written: %2").arg(options.csvPath, error));
        status = std::max(status, kExitOutputNotWritten);
    }
    if (!options.plotPath.isEmpty()) {
        SpreadPlotInput plot;
        plot.title = QStringLiteral("module centre");
        plot.centres = summary.centers();
        plot.frames = summary.frames();
        for (int i = 0; i < static_cast<int>(plot.centres.size()); ++i) {
            plot.frameIndices.push_back(i);
        }
        if (!writeMatrix(drawSpreadPlot(plot), options.plotPath, error)) {
            writeErrorLine(QStringLiteral("--plot %1 not written: %2").arg(options.plotPath, error));
            status = std::max(status, kExitOutputNotWritten);
        }
    }
    return status;
}

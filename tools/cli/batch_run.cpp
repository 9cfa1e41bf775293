#include "cli/batch_run.h"

#include "cli/mark_and_report.h"
#include "cli/progress_line.h"
#include "common/batch/batch_frame.h"
#include "common/batch/batch_summary.h"
#include "common/batch/csv_table.h"
#include "common/batch/frame_files.h"
#include "common/batch/frame_outputs.h"
#include "common/batch/ordered_pipeline.h"
#include "common/batch/spread_plot.h"
#include "common/batch/video_frames.h"
#include "common/console/standard_error.h"
#include "common/exit_status.h"
#include "common/input/lens_file.h"
#include "common/output/output_files.h"
#include "common/output/output_formats.h"
#include "common/output/preflight_checks.h"
#include "module_loader.h"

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

namespace calicenter::cli {

namespace {

int refuse(const QString& message) {
    writeErrorLine(message.simplified());
    return kExitRefused;
}

// The refined centres' spread, with the figures a reader checks first.
bool writePlot(const QString& path, const BatchPlan& plan, const BatchSummary& summary, QString& reason) {
    SpreadPlotInput plot;
    plot.title = plan.find ? QStringLiteral("refined centre of the circle found") : QStringLiteral("refined centre");
    plot.centres = summary.refinedCenters();
    plot.frameIndices = summary.refinedIndices();
    plot.frames = summary.frames();
    const SeriesStats radius = seriesStats(summary.refinedRadii());
    if (radius.count > 0) {
        plot.notes.emplace_back(QStringLiteral("radius"),
                                QStringLiteral("%1 px, std %2").arg(radius.mean, 0, 'f', 3).arg(radius.std, 0, 'g', 3));
    }
    if (!plan.find && !summary.centers().empty()) {
        const cv::Point2d mark = summary.centers().front();
        plot.notes.emplace_back(QStringLiteral("mark"), QStringLiteral("%1, %2").arg(mark.x).arg(mark.y));
    }
    return writeMatrix(drawSpreadPlot(plot), path, reason);
}

// The files the arguments name: each file as given, each folder's image
// files in natural order.
bool listFrames(const QStringList& arguments, QStringList& files, QString& error) {
    for (const QString& argument : arguments) {
        const QFileInfo folder(argument);
        if (!folder.isDir()) {
            files << argument;
            continue;
        }
        if (!folder.isReadable() || !folder.isExecutable()) {
            error = QStringLiteral("cannot list the folder %1: permission denied").arg(argument);
            return false;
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

// What the batch reads, and its frames as the output patterns see them.
struct BatchInputs {
    QStringList files;
    VideoFrames video;
    std::optional<int> total;  // frames to come, when known
    std::vector<PatternFrame> patternFrames;
    std::vector<NamedPath> paths;
};

// Lists the files or opens the video; the reason when refused.
QString openInputs(const CliOptions& options, const BatchPlan& plan, BatchInputs& in) {
    QString error;
    in.paths.push_back({QStringLiteral("--module"), options.modulePath});
    if (options.roiFromFile) {
        in.paths.push_back({QStringLiteral("--roi"), options.roiPath});
    }
    if (!options.lensPath.isEmpty()) {
        in.paths.push_back({QStringLiteral("--lens"), options.lensPath});
    }
    if (!plan.fromVideo) {
        if (!listFrames(options.framePaths, in.files, error)) {
            return error;
        }
        in.total = static_cast<int>(in.files.size());
        for (int i = 0; i < in.files.size(); ++i) {
            in.patternFrames.push_back({i, frameName(in.files[i], false)});
            in.paths.push_back({QStringLiteral("frame"), in.files[i]});
        }
        return QString();
    }
    const std::optional<FrameSpan> span = parseFrameSpan(options.framesText, options.everyText, error);
    if (!span || !in.video.open(options.videoPath, *span, error)) {
        return error;
    }
    in.total = in.video.expectedCount();
    if (in.total == 0) {
        return QStringLiteral("--frames %1 takes no frame of %2").arg(options.framesText, options.videoPath);
    }
    in.paths.push_back({QStringLiteral("--video"), options.videoPath});
    // Frames past the end of a video of unknown length could still collide.
    const int listed = in.total.value_or(span->end ? framesInSpan(*span, *span->end) : 100000);
    for (int i = 0; i < listed; ++i) {
        in.patternFrames.push_back({i, QString::number(span->first + i * span->every)});
    }
    return QString();
}

// Every output is checked before the first frame runs; the reason when one
// cannot be written as asked.
QString outputProblem(const CliOptions& options, BatchPlan& plan, const BatchInputs& in) {
    QString error;
    std::vector<NamedPath> once;
    if (!options.csvPath.isEmpty()) {
        once.push_back({QStringLiteral("--csv"), options.csvPath});
    }
    if (!options.plotPath.isEmpty()) {
        if (!plan.measuring()) {
            // The module's centre is the mark on every frame: its spread is nothing to draw.
            return QStringLiteral("--plot draws the measured centres: add --refine or --find");
        }
        once.push_back({QStringLiteral("--plot"), options.plotPath});
        const QString problem = matrixFormatProblem(options.plotPath, CV_8U, 3);
        if (!problem.isEmpty()) {
            return QStringLiteral("cannot write --plot %1: %2").arg(options.plotPath, problem);
        }
    }
    for (const NamedPath& output : once) {
        if (!(error = targetProblem(output.option, output.path)).isEmpty()) {
            return error;
        }
    }
    if (!(error = pathCollision(in.paths, once)).isEmpty()) {
        return error;
    }
    for (const auto& [option, pattern] : {std::pair{"--overlay", options.overlayPath},
                                          std::pair{"--template", options.templatePath},
                                          std::pair{"--refined-overlay", options.refinedOverlayPath}}) {
        if (!pattern.isEmpty()) {
            plan.patterns.push_back({QLatin1String(option), pattern});
        }
    }
    for (const OutputPattern& output : plan.patterns) {
        const QString problem = output.option == QLatin1String("--template")
                                    ? matrixFormatProblem(output.pattern, CV_8U, 1)
                                    : pictureFormatProblem(output.pattern);
        if (!problem.isEmpty()) {
            return QStringLiteral("cannot write %1 %2: %3").arg(output.option, output.pattern, problem);
        }
        for (const PatternFrame& frame : in.patternFrames) {
            error = targetProblem(output.option, expandPattern(output.pattern, frame.index, frame.name));
            if (!error.isEmpty()) {
                return error;
            }
        }
    }
    QStringList read;
    for (const NamedPath& input : in.paths) {
        read << input.path;
    }
    std::vector<OutputPattern> onceOutputs;
    for (const NamedPath& output : once) {
        onceOutputs.push_back({output.option, output.path});
    }
    return patternCollision(plan.patterns, in.patternFrames, read, onceOutputs, canonicalTarget);
}

}  // namespace

int runBatch(const CliOptions& options) {
    BatchPlan plan;
    QString error;
    const std::optional<RoiInput> roi = options.find ? RoiInput{} : readMark(options, error);
    if (!roi) {
        return refuse(error);
    }
    plan.roi = *roi;
    plan.refine = options.refine;
    plan.find = options.find;
    plan.outline = options.outline;
    plan.fromVideo = !options.videoPath.isEmpty();
    if (!options.lensPath.isEmpty()) {
        // Its size, when it gives one, is checked against each frame: a frame
        // of another size has no refined circle, and its line says why.
        plan.refineOptions.lens = readLensFile(options.lensPath, error);
        if (!plan.refineOptions.lens) {
            return refuse(error);
        }
    }
    BatchInputs in;
    if (!(error = openInputs(options, plan, in)).isEmpty() || !(error = outputProblem(options, plan, in)).isEmpty()) {
        return refuse(error);
    }

    host::ModuleLoader module;
    if (!module.load(options.modulePath)) {
        return refuse(module.errorString());
    }
    const int cores = std::max(1, QThread::idealThreadCount());
    const int workers = std::max(1, std::min(options.jobs > 0 ? options.jobs : cores, in.total.value_or(cores)));
    std::vector<std::unique_ptr<IAlgo>> algos;
    for (int i = 0; i < workers; ++i) {
        algos.emplace_back(module.newInstance(nullptr));
        if (!algos.back()) {
            return refuse(QStringLiteral("the module could not create its algorithm object"));
        }
    }
    CsvTable csv;
    if (!options.csvPath.isEmpty() && !csv.open(options.csvPath, csvHeader(plan.measuring()), error)) {
        return refuse(error);
    }
    if (workers > 1) {
        // The frames are the parallel work; OpenCV's own threads would only compete.
        cv::setNumThreads(1);
    }

    std::function<std::optional<BatchFrame>()> source;
    int taken = 0;
    if (plan.fromVideo) {
        source = [&]() -> std::optional<BatchFrame> {
            BatchFrame frame;
            int number = 0;
            if (!in.video.next(frame.image, number)) {
                return std::nullopt;
            }
            frame.index = taken++;
            frame.frame = number;
            frame.name = QString::number(number);
            return frame;
        };
    } else {
        source = [&]() -> std::optional<BatchFrame> {
            if (taken == in.files.size()) {
                return std::nullopt;
            }
            const QString& file = in.files[taken];
            BatchFrame frame{taken++, file, frameName(file, false), file, {}};
            return frame;
        };
    }
    std::atomic<int> nextAlgo{0};
    const auto makeWorker = [&]() -> std::function<FrameResult(BatchFrame&)> {
        IAlgo* algo = algos[static_cast<size_t>(nextAlgo++)].get();
        return [&plan, algo](BatchFrame& frame) { return runFrame(plan, frame, *algo); };
    };

    const ProgressMode mode = progressMode(options.quiet, options.progress, isatty(2) != 0);
    const bool linesOnTerminal = isatty(1) != 0;
    ProgressLine progress(mode, in.total, writeErrorText);
    BatchSummary summary;
    QSet<QString> said;
    int status = kExitRunTrue;
    bool linesLost = false;
    const auto handOn = [&](FrameResult& result) {
        QStringList lines;
        for (const QString& doubt : result.doubts) {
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
            progress.makeRoom();
            for (const QString& line : lines) {
                writeErrorLine(line);
            }
        }
        if (linesOnTerminal) {
            progress.makeRoom();  // the line would land behind the progress text
        }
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
        return !(options.failFast && result.status != kExitRunTrue);
    };
    runInOrder<BatchFrame, FrameResult>({workers, 2 * workers}, source, makeWorker, handOn);
    algos.clear();
    progress.finish(summary.frames());

    if (!linesLost && !printReport(QJsonDocument(summary.lineJson(plan.measuring())).toJson(QJsonDocument::Compact))) {
        status = std::max(status, kExitOutputNotWritten);
    }
    if (!options.csvPath.isEmpty() && !csv.commit(error)) {
        writeErrorLine(QStringLiteral("--csv %1 not written: %2").arg(options.csvPath, error));
        status = std::max(status, kExitOutputNotWritten);
    }
    if (summary.nothingFound() > 0) {
        const int nothing = summary.nothingFound();
        writeErrorLine(QStringLiteral("%1 of %2 %3 no refined circle (%4 \"refineError\")")
                           .arg(nothing)
                           .arg(framesText(summary.frames()))
                           .arg(nothing == 1 ? QStringLiteral("has") : QStringLiteral("have"))
                           .arg(nothing == 1 ? QStringLiteral("its line says why in")
                                             : QStringLiteral("their lines say why in")));
    }
    if (!options.plotPath.isEmpty() && !writePlot(options.plotPath, plan, summary, error)) {
        writeErrorLine(QStringLiteral("--plot %1 not written: %2").arg(options.plotPath, error));
        status = std::max(status, kExitOutputNotWritten);
    }
    return status;
}

}  // namespace calicenter::cli

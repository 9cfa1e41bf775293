#include "cli/batch_run.h"

#include "cli/mark_and_report.h"
#include "cli/progress_line.h"
#include "cli/stop_signals.h"
#include "common/batch/batch_frame.h"
#include "common/batch/batch_summary.h"
#include "common/batch/csv_table.h"
#include "common/batch/frame_files.h"
#include "common/batch/frame_outputs.h"
#include "common/batch/latest_frame.h"
#include "common/batch/ordered_pipeline.h"
#include "common/batch/spread_plot.h"
#include "common/batch/video_frames.h"
#include "common/console/standard_error.h"
#include "common/exit_status.h"
#include "common/input/lens_file.h"
#include "common/output/output_files.h"
#include "common/output/output_formats.h"
#include "common/output/preflight_checks.h"
#include "image/sanitizers.h"
#include "module_loader.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <system_error>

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

// Why a frame named on the command line is not there at all: such a frame is
// a mistake in the command, found before the first frame runs, not a frame
// that failed.
QString missingFrame(const QString& argument) {
    std::error_code failed;
    const auto status = std::filesystem::status(std::filesystem::u8path(argument.toStdString()), failed);
    // A frame the system will not let the tool reach exists: it is a frame
    // that cannot be read, and its line says why.
    if (std::filesystem::exists(status) || failed != std::errc::no_such_file_or_directory) {
        return QString();
    }
    if (argument.contains(QRegularExpression(QStringLiteral("[*?[]")))) {
        return QStringLiteral("no file matches %1 (the shell passes a pattern that matches nothing as it is)")
            .arg(argument);
    }
    return QStringLiteral("cannot read frame %1: no such file").arg(argument);
}

// The files the arguments name: each file as given, each folder's image
// files in natural order.
bool listFrames(const QStringList& arguments, QStringList& files, QString& error) {
    for (const QString& argument : arguments) {
        if (!(error = missingFrame(argument)).isEmpty()) {
            return false;
        }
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

// Workers for a video or live source, which one reader decodes: as many as
// keep up with the reader, two more for the unevenness of the work, and no
// more than the memory a frame takes allows. More would only hold frames:
// at 1411 × 1411 in colour with --refine, 16 workers took 1.07 GB and were
// slower than 4 with 335 MB. Two frames are read and run once to time them
// (the first of each warms the caches); they stay in `probed` to be handed
// on first. A live source's reading time is the time between its frames.
int probeVideoWorkers(const BatchPlan& plan, IAlgo& algo, const std::function<bool(BatchFrame&)>& read,
                      std::deque<BatchFrame>& probed, int cores) {
    // What a worker holds beside its frame (grey copies, the measurement's
    // buffers, the overlay), in frames' worth, and what all may hold.
    constexpr double kFramesPerWorker = 8.0;
    constexpr double kMemoryBudget = 1024.0 * 1024.0 * 1024.0;
    BatchPlan quiet = plan;
    quiet.patterns.clear();  // the frames' outputs are written when they are handed on
    // Both frames are read before either runs: a live source's second frame
    // would otherwise be waiting already, and the reader would look
    // infinitely fast.
    double decode = 0.0;
    for (int i = 0; i < 2; ++i) {
        BatchFrame frame;
        const double start = steadySeconds();
        if (!read(frame)) {
            break;
        }
        decode = steadySeconds() - start;
        probed.push_back(std::move(frame));
    }
    if (probed.empty()) {
        return 1;
    }
    double work = 0.0;
    for (const BatchFrame& frame : probed) {
        BatchFrame copy = frame;
        copy.image = frame.image.clone();
        const double begun = steadySeconds();
        runFrame(quiet, copy, algo);
        work = steadySeconds() - begun;
    }
    const double bytes = static_cast<double>(probed.back().image.total() * probed.back().image.elemSize());
    const int byMemory = static_cast<int>(kMemoryBudget / std::max(1.0, kFramesPerWorker * bytes));
    const int byReader = static_cast<int>(std::ceil(work / std::max(decode, 1e-4))) + 2;
    return std::max(1, std::min({cores, byMemory, byReader}));
}

// The table's rows go to FILE.partial, renamed at the end, unless FILE is a
// device, a FIFO or a socket, which is written into as it is.
QString csvProblem(const QString& path) {
    QString error = targetProblem(QStringLiteral("--csv"), path);
    const QString rows = CsvTable::rowsPath(path);
    if (error.isEmpty() && rows != CsvTable::targetPath(path)) {
        error = targetProblem(QStringLiteral("--csv"), rows);
    }
    return error;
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
    std::optional<VideoBackend> backend = VideoBackend::Any;
    if (!options.backendText.isEmpty()) {
        backend = parseVideoBackend(options.backendText, error);
    }
    if (options.latest && videoKind(options.videoPath) == VideoKind::File) {
        return QStringLiteral("--latest goes with a live source (a camera, a stream, a pipeline); the frames of "
                              "the video %1 wait to be read")
            .arg(options.videoPath);
    }
    if (!span || !backend || !in.video.open(options.videoPath, *span, error, *backend)) {
        return error;
    }
    in.total = in.video.expectedCount();
    if (in.total == 0) {
        return QStringLiteral("--frames %1 takes no frame of %2").arg(options.framesText, options.videoPath);
    }
    const VideoKind kind = videoKind(options.videoPath);
    if (kind == VideoKind::File || kind == VideoKind::Stream) {
        in.paths.push_back({QStringLiteral("--video"), options.videoPath});
    }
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
    if (!options.csvPath.isEmpty() && !isStandardOutput(options.csvPath)) {
        if (!(error = csvProblem(options.csvPath)).isEmpty()) {
            return error;
        }
        once.push_back({QStringLiteral("--csv"), options.csvPath});
        const QString rows = CsvTable::rowsPath(options.csvPath);
        if (rows != CsvTable::targetPath(options.csvPath)) {
            once.push_back({QStringLiteral("--csv"), rows});
        }
    }
    if (!options.plotPath.isEmpty()) {
        if (!plan.measuring()) {
            // The module's centre is the mark on every frame: its spread is nothing to draw.
            return QStringLiteral("--plot draws the measured centres: add --refine or --find");
        }
        if (isStandardOutput(options.plotPath)) {
            return QStringLiteral("--plot %1 is standard output, which carries the %2; give the picture a file")
                .arg(options.plotPath,
                     isStandardOutput(options.csvPath) ? QStringLiteral("table") : QStringLiteral("JSON lines"));
        }
        once.push_back({QStringLiteral("--plot"), options.plotPath});
        const QString problem = matrixFormatProblem(options.plotPath, CV_8U, 3);
        if (!problem.isEmpty()) {
            return QStringLiteral("cannot write --plot %1: %2").arg(options.plotPath, problem);
        }
    }
    for (const NamedPath& output : once) {
        if (output.option != QLatin1String("--csv") && !(error = targetProblem(output.option, output.path)).isEmpty()) {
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
    const bool hinted = options.find && !options.circleText.isEmpty();
    const std::optional<RoiInput> roi = options.find && !hinted ? RoiInput{} : readMark(options, error);
    if (!roi) {
        return refuse(error);
    }
    plan.refine = options.refine;
    plan.find = options.find;
    plan.findSettings = options.findSettings;
    plan.follow = options.find && !options.noFollow;
    if (hinted) {
        const ShapeEntry* circle = usableCircle(*roi);
        if (circle == nullptr) {
            return refuse(QStringLiteral("--circle with --find: ") + noUsableCircleReason(*roi));
        }
        plan.findNear = measure::CircleMark{circle->values[0], circle->values[1], circle->values[2]};
    } else {
        plan.roi = *roi;
    }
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
    std::vector<std::unique_ptr<IAlgo>> algos;
    const auto newAlgo = [&]() {
        algos.emplace_back(module.newInstance(nullptr));
        return algos.back() != nullptr;
    };
    int taken = 0;
    std::unique_ptr<LatestFrame> latest;
    const bool live = plan.fromVideo && in.video.live();
    // The next frame of the video or live source, numbered for the batch.
    const auto readVideoFrame = [&](BatchFrame& frame) {
        int number = 0;
        double grabbedAt = 0.0;
        if (options.latest && latest) {
            if (!latest->take(frame.image, number, grabbedAt)) {
                return false;
            }
        } else {
            if (!in.video.next(frame.image, number)) {
                return false;
            }
            grabbedAt = steadySeconds();
        }
        frame.index = taken++;
        frame.frame = number;
        frame.name = QString::number(number);
        if (live) {
            frame.grabbedAt = grabbedAt;
        }
        return true;
    };
    // Frames read to choose the number of workers, handed on first.
    std::deque<BatchFrame> probed;
    int workers = std::max(1, std::min(options.jobs > 0 ? options.jobs : cores, in.total.value_or(cores)));
    if (plan.fromVideo && options.jobs == 0) {
        if (!newAlgo()) {
            return refuse(QStringLiteral("the module could not create its algorithm object"));
        }
        // Timed as the workers will run: without OpenCV's own threads.
        cv::setNumThreads(1);
        workers = std::min(workers, probeVideoWorkers(plan, *algos.front(), readVideoFrame, probed, cores));
        if (options.verbose) {
            writeErrorLine(QStringLiteral("%1 worker%2 for the video").arg(workers).arg(workers == 1 ? QString() : QStringLiteral("s")));
        }
        if (workers == 1) {
            cv::setNumThreads(-1);
        }
    }
    // With --find the module runs in frame order, after each frame's choice,
    // on an object of its own.
    while (static_cast<int>(algos.size()) < workers + (plan.find ? 1 : 0)) {
        if (!newAlgo()) {
            return refuse(QStringLiteral("the module could not create its algorithm object"));
        }
    }
    // With the table on standard output, standard output holds the table
    // only: no JSON lines, and the summary goes to standard error.
    const bool csvOnStandardOutput = !options.csvPath.isEmpty() && isStandardOutput(options.csvPath);
    CsvTable csv;
    if (!options.csvPath.isEmpty() && !csv.open(options.csvPath, csvHeader(plan.measuring()), error)) {
        return refuse(error);
    }
#if defined(CALICENTER_THREAD_SANITIZER)
    // Under ThreadSanitizer OpenCV runs serially, one worker or many: TBB's
    // hand-off to OpenCV's pool is invisible to it, and it reports TBB's own
    // bookkeeping as races (the measurement converts and scans in stripes
    // over the pool even with one worker).
    cv::setNumThreads(1);
#else
    if (workers > 1) {
        // The frames are the parallel work, and each worker gets its share of
        // the cores for the OpenCV work inside a frame (findCircles refines
        // its seeds in parallel): cores / workers threads each, from one pool
        // of that many times the workers, never more than the cores. With as
        // many workers as cores each worker runs OpenCV serially.
        const int each = std::max(1, cores / workers);
        cv::setNumThreads(each == 1 ? 1 : each * workers);
    }
#endif

    std::function<std::optional<BatchFrame>()> source;
    const double started = steadySeconds();
    if (plan.fromVideo) {
        source = [&]() -> std::optional<BatchFrame> {
            if (!probed.empty()) {
                BatchFrame frame = std::move(probed.front());
                probed.pop_front();
                return frame;
            }
            if (options.duration > 0 && steadySeconds() - started >= options.duration) {
                return std::nullopt;
            }
            if (options.latest && !latest) {
                latest = std::make_unique<LatestFrame>(in.video);
            }
            BatchFrame frame;
            if (!readVideoFrame(frame)) {
                return std::nullopt;
            }
            return frame;
        };
    } else {
        source = [&]() -> std::optional<BatchFrame> {
            if (taken == in.files.size()) {
                return std::nullopt;
            }
            const QString& file = in.files[taken];
            BatchFrame frame{taken++, file, frameName(file, false), file, {}, {}};
            return frame;
        };
    }
    std::atomic<int> nextAlgo{0};
    const auto makeWorker = [&]() -> std::function<FrameResult(BatchFrame&)> {
        IAlgo* algo = algos.at(static_cast<size_t>(nextAlgo++)).get();
        return [&plan, algo](BatchFrame& frame) { return runFrame(plan, frame, *algo); };
    };

    const ProgressMode mode = progressMode(options.quiet, options.progress, isatty(2) != 0);
    const bool linesOnTerminal = !csvOnStandardOutput && isatty(1) != 0;
    ProgressLine progress(mode, in.total, writeErrorText);
    BatchSummary summary;
    QSet<QString> said;
    int status = kExitRunTrue;
    bool linesLost = false;
    bool rowsLost = false;
    ProposalFollower follower(plan.findNear);
    const auto handOn = [&](FrameResult& result) {
        if (result.proposed) {
            result = follower.finish(plan, *result.proposed, *algos.back());
        }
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
        if (!csvOnStandardOutput && !printReport(result.line)) {
            // The lines are the batch's first output: without them it stops.
            linesLost = true;
            status = std::max(status, kExitOutputNotWritten);
            return false;
        }
        QString reason;
        if (!options.csvPath.isEmpty() && !csv.addRow(result.row, reason)) {
            // A table with a row missing is no record of the run: it stops here.
            progress.makeRoom();
            writeErrorLine(QStringLiteral("--csv %1: a row was not written, the run stops: %2")
                               .arg(options.csvPath, reason));
            rowsLost = true;
            status = std::max(status, kExitOutputNotWritten);
            return false;
        }
        summary.add(result.figures);
        status = std::max(status, result.status);
        progress.advance(summary.frames());
        if (options.failFast && result.status != kExitRunTrue) {
            progress.makeRoom();
            writeErrorLine(QStringLiteral("--fail-fast: stopped at frame %1 (%2), whose status is %3")
                               .arg(result.figures.index)
                               .arg(result.frameName)
                               .arg(result.status));
            return false;
        }
        return true;
    };

    // A signal stops the reading; the frames in flight get a grace period to
    // finish, unless a second signal comes first.
    constexpr double kGraceSeconds = 2.0;
    StopSignals stopSignals;
    PipelineStop stop;
    stop.request = [&stopSignals]() {
        if (stopSignals.count() == 0) {
            return StopRequest::None;
        }
        return stopSignals.count() > 1 || stopSignals.secondsSinceFirst() > kGraceSeconds ? StopRequest::Abandon
                                                                                           : StopRequest::Drain;
    };
    runInOrder<BatchFrame, FrameResult>({workers, 2 * workers}, source, makeWorker, handOn, &stop);
    const bool abandoned = stop.abandoned;
    if (latest && !abandoned) {
        summary.setDropped(latest->dropped());
        latest.reset();
    }
    summary.setLost(in.video.lost());
    if (!abandoned) {
        algos.clear();
    }
    progress.finish(summary.frames());
    const int stoppedBy = stopSignals.first();
    if (stoppedBy != 0) {
        summary.setStopped(StopSignals::name(stoppedBy));
        writeErrorLine(QStringLiteral("stopped after %1 frame%2 (%3)")
                           .arg(summary.frames())
                           .arg(summary.frames() == 1 ? QString() : QStringLiteral("s"))
                           .arg(StopSignals::name(stoppedBy)));
    }

    const QByteArray summaryText = QJsonDocument(summary.lineJson(plan.measuring())).toJson(QJsonDocument::Compact);
    if (csvOnStandardOutput) {
        writeErrorText(summaryText + '\n');
    } else if (!linesLost && !printReport(summaryText)) {
        status = std::max(status, kExitOutputNotWritten);
    }
    if (!options.csvPath.isEmpty() && !rowsLost && !csv.commit(error)) {
        writeErrorLine(QStringLiteral("--csv %1 not written: %2").arg(options.csvPath, error));
        status = std::max(status, kExitOutputNotWritten);
    }
    if (summary.notFollowed() > 0) {
        writeErrorLine(QStringLiteral("%1 of %2 frames had no circle that continues the previous frame's (their "
                                      "lines hold \"followed\": false)")
                           .arg(summary.notFollowed())
                           .arg(summary.frames()));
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
    if (stoppedBy != 0) {
        // As a shell reports a process its signal ended.
        status = 128 + stoppedBy;
    }
    if (abandoned) {
        // Workers are still inside frames that were given up; they hold the
        // module's objects, which must not be destroyed under them.
        std::fflush(stdout);
        std::_Exit(status);
    }
    return status;
}

}  // namespace calicenter::cli

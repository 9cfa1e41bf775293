/*
 * Carries one frame and its circle through the module and, when asked, through the tool's own
 * circle measurement. The frame and the measurement live in runSingleFrame() and are shared:
 * proposeMark() or refineMark() works on the measurement, and the output closures built earlier
 * read it once the run is over. Each output pairs a format check with its writer, so an unusable
 * target ends the command before the module is loaded. Early exits go through refuse(), except a
 * search without a circle, which still prints a report.
 */
#include "cli/single_frame_run.h"

#include "cli/mark_and_report.h"
#include "cli/sample_scene.h"
#include "common/console/standard_error.h"
#include "common/exit_status.h"
#include "common/input/frame_reader.h"
#include "common/input/lens_file.h"
#include "common/input/region_record.h"
#include "common/measure/frame_measure.h"
#include "common/output/output_files.h"
#include "common/output/output_formats.h"
#include "common/output/preflight_checks.h"
#include "common/report/run_report.h"
#include "common/run/module_run.h"
#include "module_loader.h"

#include <QFileInfo>

#include <functional>
#include <memory>

namespace calicenter::cli {

namespace {

struct Frame {
    cv::Mat image;
    RoiInput roi;
};

// Collapses line breaks and runs of spaces, so that a refusal stays on one line whatever text a
// library put into it.
int refuse(const QString& message) {
    writeErrorLine(message.simplified());
    return kExitRefused;
}

Frame sampleFrame() {
    const SampleScene scene = makeSampleScene();
    return Frame{scene.frame, circleRecord(scene.center.x, scene.center.y, scene.radius)};
}

// On false, `error` holds the reason. With --find it answers true with frame.roi still at its
// default, so proposeMark() has to fill the mark before the module runs.
bool readFileFrame(const CliOptions& options, Frame& frame, QString& error) {
    if (!readFrame(options.imagePath, frame.image, error)) {
        return false;
    }
    if (options.find) {
        return true;  // the circle comes from the proposals
    }
    const std::optional<RoiInput> roi = readMark(options, error);
    if (roi) {
        frame.roi = *roi;
    }
    return roi.has_value();
}

// One output the command asks for: where it goes, what its format must hold,
// and how it is written once the run is done.
struct Output {
    QString option;
    QString path;
    // Asked before the run; empty when the path's format can hold the output.
    std::function<QString()> formatProblem;
    // The reason it is not written, or nothing once it is written.
    std::function<QString(const RunOutputs&)> write;
};

// Builds the list without writing anything. The refined overlay's closure keeps references to
// `frame` and `measured`, so both must outlive the list; it has to see them as they are after the
// run, not as they are now.
std::vector<Output> requestedOutputs(const CliOptions& options, const Frame& frame, const Measured& measured) {
    std::vector<Output> outputs;
    if (!options.refinedOverlayPath.isEmpty()) {
        // Drawn whatever the run answers: the refinement does not depend on it.
        const QString path = options.refinedOverlayPath;
        outputs.push_back({QStringLiteral("--refined-overlay"), path, [path] { return pictureFormatProblem(path); },
                           [path, &frame, &measured](const RunOutputs&) {
                               return writeRefinedOverlay(frame.image, measured, path);
                           }});
    }
    if (!options.overlayPath.isEmpty()) {
        const QString path = options.overlayPath;
        const int depth = frame.image.depth();
        outputs.push_back({QStringLiteral("--overlay"), path, [path] { return pictureFormatProblem(path); },
                           [path, depth](const RunOutputs& run) { return writeRunOverlay(run, path, depth); }});
    }
    if (!options.templatePath.isEmpty()) {
        const QString path = options.templatePath;
        // The template is cut from the grey frame: one channel of the frame's depth.
        const int depth = frame.image.depth();
        outputs.push_back({QStringLiteral("--template"), path,
                           [path, depth] { return matrixFormatProblem(path, depth, 1); },
                           [path](const RunOutputs& run) { return writeRunTemplate(run, path); }});
    }
    if (!options.sampleFramePath.isEmpty()) {
        // The frame is the sample's, whatever the run answers.
        const QString path = options.sampleFramePath;
        // Copying a cv::Mat shares its pixels, so both closures hold the frame without duplicating
        // it.
        const cv::Mat image = frame.image;
        outputs.push_back({QStringLiteral("--save-sample-frame"), path,
                           [path, image] { return matrixFormatProblem(path, image.depth(), image.channels()); },
                           [path, image](const RunOutputs&) {
                               QString reason;
                               writeMatrix(image, path, reason);
                               return reason;
                           }});
    }
    return outputs;
}

// Works on the option texts alone, so it can run before any file is read. An empty answer means no
// collision.
QString pathProblem(const CliOptions& options) {
    std::vector<NamedPath> inputs{{QStringLiteral("--module"), options.modulePath}};
    if (!options.sample) {
        inputs.push_back({QStringLiteral("--image"), options.imagePath});
    }
    if (options.roiFromFile) {
        inputs.push_back({QStringLiteral("--roi"), options.roiPath});
    }
    if (!options.lensPath.isEmpty()) {
        inputs.push_back({QStringLiteral("--lens"), options.lensPath});
    }
    std::vector<NamedPath> outputs;
    for (const auto& [option, path] : {std::pair{"--overlay", options.overlayPath},
                                       std::pair{"--template", options.templatePath},
                                       std::pair{"--save-sample-frame", options.sampleFramePath},
                                       std::pair{"--refined-overlay", options.refinedOverlayPath}}) {
        if (!path.isEmpty()) {
            outputs.push_back({QLatin1String(option), path});
        }
    }
    return pathCollision(inputs, outputs);
}

QString outputProblem(const std::vector<Output>& outputs) {
    for (const Output& output : outputs) {
        QString problem = targetProblem(output.option, output.path);
        // The format is asked about only when the target itself raised no problem. Its message
        // lacks the option and path, which are added here, while targetProblem() was given the
        // option and path itself.
        if (problem.isEmpty() && !(problem = output.formatProblem()).isEmpty()) {
            problem = QStringLiteral("cannot write %1 %2: %3").arg(output.option, output.path, problem);
        }
        if (!problem.isEmpty()) {
            return problem;
        }
    }
    return QString();
}

// Answers whether every output was written; one line for each that was not.
bool writeOutputs(const std::vector<Output>& outputs, const RunOutputs& run) {
    // A failed output does not stop the loop: the remaining ones are still written.
    bool all = true;
    for (const Output& output : outputs) {
        const QString reason = output.write(run);
        if (!reason.isEmpty()) {
            writeErrorLine(QStringLiteral("%1 %2 not written: %3").arg(output.option, output.path, reason));
            all = false;
        }
    }
    return all;
}

}  // namespace

int runSingleFrame(const CliOptions& options) {
    QString error = pathProblem(options);
    if (!error.isEmpty()) {
        return refuse(error);
    }
    Frame frame;
    if (options.sample) {
        frame = sampleFrame();
    } else if (!readFileFrame(options, frame, error)) {
        return refuse(error);
    }
    measure::RefineOptions refineOptions;
    if (!options.lensPath.isEmpty()) {
        refineOptions.lens = readLensFile(options.lensPath, error);
        if (!refineOptions.lens) {
            return refuse(error);
        }
        // The calibration is checked against the frame's size, which is why the frame is read
        // before the lens.
        const std::string problem = measure::lensProblem(*refineOptions.lens, frame.image.size());
        if (!problem.empty()) {
            return refuse(QStringLiteral("--lens %1: %2").arg(options.lensPath, QString::fromStdString(problem)));
        }
    }
    Measured measured;
    measured.requested = options.refine || options.find;
    measured.options.outline = options.outline;
    // Needs the frame already loaded, since the format checks use its depth and channels.
    // `measured` is still unfilled here and is read through its reference later.
    const std::vector<Output> outputs = requestedOutputs(options, frame, measured);
    error = outputProblem(outputs);
    if (!error.isEmpty()) {
        return refuse(error);
    }
    // Searches before the module is loaded, because the best proposal becomes the mark the module
    // runs on. Without one there is nothing to run, and the report holds the measurement alone.
    if (options.find && !proposeMark(frame.image, frame.roi, measured, options.findSettings)) {
        printReport(jsonObject(measuredJson(measured)));
        writeErrorLine(QStringLiteral("no circle found in the frame"));
        return kExitNothingFound;
    }

    // Declared before `algo`, so that on every return the algorithm object is destroyed first,
    // while the loader that created it still exists.
    host::ModuleLoader module;
    if (!module.load(options.modulePath)) {
        return refuse(module.errorString());
    }
    std::unique_ptr<IAlgo> algo(module.newInstance(nullptr));
    if (!algo) {
        return refuse(QStringLiteral("the module could not create its algorithm object"));
    }
    // Worked out from the mark before the run but printed after it, so a run that is refused
    // reports only its own error.
    const QStringList warnings = circleWarnings(frame.roi, frame.image.size());
    RunOutputs run;
    std::vector<LogEntry> log;
    if (!runModule(*algo, frame.image, frame.roi, options.verbose, run, log, error)) {
        return refuse(error);
    }
    algo.reset();

    for (const QString& warning : warnings) {
        writeErrorLine(warning);
    }
    // Explains a false answer only where the mark itself gives a reason; otherwise the report and
    // the exit status carry it.
    const QString refusal = recordRefusalReason(frame.roi, frame.image.size());
    if (!run.ok && !refusal.isEmpty()) {
        writeErrorLine(QStringLiteral("the run answered false: ") + refusal);
    }
    // With --find, proposeMark() has already worked on `measured`, so it is not measured again
    // from the mark.
    if (options.refine && !options.find) {
        refineMark(frame.image, frame.roi, measured, refineOptions);
    }
    if (measured.requested && !measured.refined.found) {
        writeErrorLine(QStringLiteral("no refined circle: ") + QString::fromStdString(measured.refined.reason));
    }
    const bool filesWritten = writeOutputs(outputs, run);
    // printReport() stands first in the condition, so the report is printed even when a file could
    // not be written.
    const bool allWritten = printReport(reportJson(run, log, measuredJson(measured))) && filesWritten;
    if (options.sample && !options.overlayPath.isEmpty() && run.ok && allWritten) {
        const QString where = QFileInfo(options.overlayPath).absoluteFilePath();
        writeErrorLine(QStringLiteral("the sample's overlay is in %1").arg(where));
    }
    // The order ranks the outcomes: a false run hides a missing refined circle, and either hides
    // an unwritten output. A run that answered false with a full disk thus ends with
    // kExitRunFalse, and the disk shows only on standard error.
    if (!run.ok) {
        return kExitRunFalse;
    }
    if (measured.requested && !measured.refined.found) {
        return kExitNothingFound;
    }
    return allWritten ? kExitRunTrue : kExitOutputNotWritten;
}

}  // namespace calicenter::cli

/*
 * Runs the module once on one frame and turns the answer into picture files, a JSON report, lines
 * on standard error and an exit status. runCaliCenter refuses what it can first: colliding paths,
 * an unreadable frame or mark, then output targets and formats, and only after those does it load
 * the module. The outputs are described before the run as a list of closures and carried out after
 * it. Some closures refer to the caller's Frame and Measured, so both must outlive the list and be
 * filled in before writing starts.
 */
#include "cli_run.h"

#include "exit_status.h"
#include "frame_reader.h"
#include "measure_report.h"
#include "module_loader.h"
#include "module_run.h"
#include "output_checks.h"
#include "output_files.h"
#include "output_formats.h"
#include "refined_overlay.h"
#include "roi_input.h"
#include "run_report.h"
#include "sample_scene.h"
#include "standard_error.h"

#include <QFileInfo>
#include <QImage>

#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// What the module is given: the pixels and the region record that marks the circle. With --find
// the record stays empty until proposeMark fills it.
struct Frame {
    cv::Mat image;
    RoiInput roi;
};

// What --refine and --find measured, for the report and the refined overlay.
struct Measured {
    // Set for --refine and --find alike; it decides whether the report carries "refined" at all.
    bool requested = false;
    CircleMark mark;               // where the refinement started
    // When its own found is false, its reason goes to the report and to standard error.
    CircleMeasurement refined;
    bool found = false;            // --find was asked for
    std::vector<CircleProposal> proposals;
};

// simplified() folds line breaks and runs of blanks into single spaces, so a message of several
// lines stays one line on standard error.
int refuse(const QString& message) {
    writeErrorLine(message.simplified());
    return kExitRefused;
}

Frame sampleFrame() {
    const SampleScene scene = makeSampleScene();
    Frame frame{scene.frame, {}};
    // One region with one circle in it, its values in the order x, y, radius.
    frame.roi.regions = {{ShapeEntry{kCircleKind, {scene.center.x, scene.center.y, scene.radius}}}};
    return frame;
}

// On failure the error is set and the frame may be half filled, so the caller must not use it.
// Only a fault in the JSON gets the file's path put in front here; the other errors pass on as
// they come.
bool readFileFrame(const CliOptions& options, Frame& frame, QString& error) {
    if (!readFrame(options.imagePath, frame.image, error)) {
        return false;
    }
    if (options.find) {
        return true;  // the circle comes from the proposals
    }
    std::optional<RoiInput> roi;
    if (!options.roiFromFile) {
        roi = parseCircle(options.circleText, error);
    } else {
        QByteArray json;
        if (!readInputFile(options.roiPath, json, error)) {
            return false;
        }
        roi = parseRoiJson(json, error);
        if (!roi) {
            error = options.roiPath + QStringLiteral(": ") + error;
        }
    }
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
    // Asked before the run, so it can rest only on the path and the frame, not on the module's
    // answer. An empty string means the format will do.
    std::function<QString()> formatProblem;
    // The reason it is not written, or nothing once it is written.
    std::function<QString(const RunOutputs&)> write;
};

// QImage only wraps the buffer it is given, so copy() is needed for the picture to outlive the
// matrix. The step is passed because rows may be padded. The matrix must have three 8-bit channels
// in BGR order.
QImage pictureOf(const cv::Mat& bgr) {
    return QImage(bgr.data, bgr.cols, bgr.rows, static_cast<int>(bgr.step), QImage::Format_BGR888).copy();
}

// The order of the list is the order in which the outputs are checked and later written.
std::vector<Output> requestedOutputs(const CliOptions& options, const Frame& frame, const Measured& measured) {
    std::vector<Output> outputs;
    if (!options.refinedOverlayPath.isEmpty()) {
        // Drawn whatever the run answers: the refinement does not depend on it.
        const QString path = options.refinedOverlayPath;
        outputs.push_back({QStringLiteral("--refined-overlay"), path, [path] { return pictureFormatProblem(path); },
                           [path, &frame, &measured](const RunOutputs&) {
                               QString reason;
                               writePicture(pictureOf(drawRefinedOverlay(frame.image, measured.mark, measured.refined)),
                                            path, reason);
                               return reason;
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
        // Copying a cv::Mat copies its header and shares the pixels, so the closures keep the
        // frame alive without doubling it.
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

// Gathers what the command reads and what it writes, for pathCollision to compare. The module
// counts as an input because it is loaded only after this check.
QString pathProblem(const CliOptions& options) {
    std::vector<NamedPath> inputs{{QStringLiteral("--module"), options.modulePath}};
    if (!options.sample) {
        inputs.push_back({QStringLiteral("--image"), options.imagePath});
    }
    if (options.roiFromFile) {
        inputs.push_back({QStringLiteral("--roi"), options.roiPath});
    }
    std::vector<NamedPath> outputs;
    for (const auto& [option, path] : {std::pair{"--overlay", options.overlayPath},
                                       std::pair{"--template", options.templatePath},
                                       std::pair{"--save-sample-frame", options.sampleFramePath},
                                       std::pair{"--refined-overlay", options.refinedOverlayPath}}) {
        // Outputs not asked for are left out: two of them would both hold the empty string and
        // look like one file.
        if (!path.isEmpty()) {
            outputs.push_back({QLatin1String(option), path});
        }
    }
    return pathCollision(inputs, outputs);
}

// Stops at the first problem. The format is asked about only when the target itself raised none,
// and its bare reason is then wrapped with the option and path.
QString outputProblem(const std::vector<Output>& outputs) {
    for (const Output& output : outputs) {
        QString problem = targetProblem(output.option, output.path);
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
    bool all = true;
    // A failed output doesn't stop the ones after it.
    for (const Output& output : outputs) {
        const QString reason = output.write(run);
        if (!reason.isEmpty()) {
            writeErrorLine(QStringLiteral("%1 %2 not written: %3").arg(output.option, output.path, reason));
            all = false;
        }
    }
    return all;
}

// --find: the best proposal's refined circle becomes the module's mark.
bool proposeMark(Frame& frame, Measured& measured) {
    measured.found = true;
    measured.proposals = findCircles(frame.image);
    if (measured.proposals.empty()) {
        measured.refined.reason = "no circle found in the frame";
        return false;
    }
    // The first proposal is taken as the best. The mark keeps the circle as proposed, where the
    // refinement started, while the module gets the refined one.
    const CircleProposal& best = measured.proposals.front();
    measured.mark = best.circle;
    measured.refined = best.refined;
    const CircleMeasurement& m = best.refined;
    frame.roi = RoiInput{};
    // The region record holds floats, so the measured values are narrowed here; the report prints
    // the measurement itself.
    frame.roi.regions = {{ShapeEntry{kCircleKind, {static_cast<float>(m.x), static_cast<float>(m.y),
                                                   static_cast<float>(m.radius)}}}};
    return true;
}

// --refine: the circle the module took, measured from the frame's edges.
void refineMark(const Frame& frame, Measured& measured) {
    // The pointer leads into frame.roi, so the record must not change while it is used. Without a
    // usable circle the reason takes the measurement's place and the mark keeps its initial value.
    const ShapeEntry* circle = usableCircle(frame.roi);
    if (circle == nullptr) {
        measured.refined.reason = noUsableCircleReason(frame.roi).toStdString();
        return;
    }
    measured.mark = {circle->values[0], circle->values[1], circle->values[2]};
    measured.refined = refineCircle(frame.image, measured.mark);
}

// "refined" (or null with "refineError") and, for --find, "found".
JsonMembers measuredJson(const Measured& measured) {
    // Stays empty when neither --refine nor --find was asked for, so the report gains no members.
    JsonMembers members;
    if (measured.found) {
        members.push_back({QStringLiteral("found"), jsonValue(foundJson(measured.proposals))});
    }
    if (measured.requested) {
        if (measured.refined.found) {
            members.push_back({QStringLiteral("refined"), jsonValue(refinedJson(measured.refined))});
        } else {
            members.push_back({QStringLiteral("refineError"),
                               jsonValue(QString::fromStdString(measured.refined.reason))});
            members.push_back({QStringLiteral("refined"), QByteArrayLiteral("null")});
        }
    }
    return members;
}

// Answers whether the report reached standard output whole; a full disk
// behind a redirection is an output not written like any other.
bool printReport(const QByteArray& json) {
    // The flush is part of the test because a short report fits in the stream's buffer, and a full
    // disk then shows only when it is flushed. The chain stops at the first failure, so errno
    // belongs to the call that failed.
    const bool printed =
        std::fputs(json.constData(), stdout) >= 0 && std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    if (!printed) {
        writeErrorLine(QStringLiteral("the report was not written to standard output: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    return printed;
}

}  // namespace

int runCaliCenter(const CliOptions& options) {
    // Comes before any file is opened, since it needs nothing but the options.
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
    Measured measured;
    measured.requested = options.refine || options.find;
    // Built while the measurement is still empty; the closures see what proposeMark and refineMark
    // put there later.
    const std::vector<Output> outputs = requestedOutputs(options, frame, measured);
    error = outputProblem(outputs);
    if (!error.isEmpty()) {
        return refuse(error);
    }
    // Without a mark the module is not even loaded. The report still goes out, with the reason in
    // "refineError", and the requested files are not written.
    if (options.find && !proposeMark(frame, measured)) {
        printReport(jsonObject(measuredJson(measured)));
        writeErrorLine(QStringLiteral("no circle found in the frame"));
        return kExitNothingFound;
    }

    // Declared before the object made from it, so it is destroyed after it on each return: the
    // object's destructor is code inside the module.
    host::ModuleLoader module;
    if (!module.load(options.modulePath)) {
        return refuse(module.errorString());
    }
    std::unique_ptr<IAlgo> algo(module.newInstance(nullptr));
    if (!algo) {
        return refuse(QStringLiteral("the module could not create its algorithm object"));
    }
    // Worked out before the run but printed after it, so a run that is refused prints its refusal
    // alone.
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
    const QString noCircle = noUsableCircleReason(frame.roi);
    // A false answer is explained only when the mark holds no usable circle; with a usable one the
    // line is left out.
    if (!run.ok && !noCircle.isEmpty()) {
        writeErrorLine(QStringLiteral("the run answered false: ") + noCircle);
    }
    // With --find the measurement was already made by proposeMark. Refining again would start from
    // the mark narrowed to float and replace the result that the module's mark came from.
    if (options.refine && !options.find) {
        refineMark(frame, measured);
    }
    if (measured.requested && !measured.refined.found) {
        writeErrorLine(QStringLiteral("no refined circle: ") + QString::fromStdString(measured.refined.reason));
    }
    // Has to follow refineMark, because the refined overlay draws the measurement.
    const bool filesWritten = writeOutputs(outputs, run);
    // printReport stands first so that the report is printed even when a file failed; with the
    // operands swapped, the && would skip it.
    const bool allWritten = printReport(reportJson(run, log, measuredJson(measured))) && filesWritten;
    if (options.sample && !options.overlayPath.isEmpty() && run.ok && allWritten) {
        const QString where = QFileInfo(options.overlayPath).absoluteFilePath();
        writeErrorLine(QStringLiteral("the sample's overlay is in %1").arg(where));
    }
    // The statuses have a rank: a false answer hides a missing refined circle, which hides an
    // unwritten output. A run that answers false and also fails to write a file ends with
    // kExitRunFalse.
    if (!run.ok) {
        return kExitRunFalse;
    }
    if (measured.requested && !measured.refined.found) {
        return kExitNothingFound;
    }
    return allWritten ? kExitRunTrue : kExitOutputNotWritten;
}

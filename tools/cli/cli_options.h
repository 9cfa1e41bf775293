#pragma once

#include "common/measure/frame_measure.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace calicenter::cli {

struct CliOptions {
    QString modulePath;
    bool sample = true;    // no --image: run on the built-in scene
    QString imagePath;
    QString circleText;    // "X,Y,R"
    bool roiFromFile = false;  // --roi rather than --circle
    QString roiPath;       // JSON region record
    QString overlayPath;   // where to write the "image" output
    QString templatePath;  // where to write the "centerRoi" output
    QString sampleFramePath;  // where to write the sample scene's frame
    bool refine = false;   // measure the marked circle from the frame's edges after the run
    bool find = false;     // propose circles without a mark; the best becomes the mark
    QString refinedOverlayPath;  // where to draw the refined circle (implies refine)
    FindSettings findSettings;   // --max-circles, --radius, --min-score
    bool noFollow = false;       // many frames with --find: each takes its own best
    measure::OutlineShape outline = measure::OutlineShape::Automatic;  // --shape
    QString lensPath;      // the lens's calibration, for the refinement
    bool verbose = false;

    // Many frames: files and folders, or one video.
    QStringList framePaths;
    QString videoPath;
    QString framesText;    // --frames A:B
    QString everyText;     // --every N
    QString backendText;   // --backend ffmpeg|gstreamer|v4l2
    double duration = 0;   // --duration S; 0: until the source ends
    bool latest = false;   // a live source's newest frame only
    int jobs = 0;          // 0: one per core
    bool failFast = false;
    QString csvPath;
    QString plotPath;
    bool progress = false;
    bool quiet = false;

    bool batch() const { return !framePaths.isEmpty() || !videoPath.isEmpty(); }
};

// Parses the command line. --help (with the exit statuses) and --version
// print and exit; a usage
// error sets `error` and answers nothing.
std::optional<CliOptions> parseCommandLine(const QStringList& arguments, QString& error);

}  // namespace calicenter::cli

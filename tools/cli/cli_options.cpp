/*
 * Turns the argument list into one CliOptions, or into a refusal: no options and one message in
 * error. The raw words are first searched for a circle typed as separate numbers, then Qt's parser
 * splits them, and repeated or empty values are refused before any is copied out. Rules between
 * options are checked as the fields they ask about are filled. Many frames return after
 * parseBatchForm, while one image or the built-in sample goes on to rules of its own. Paths are
 * stored as given, and help and version end the process.
 */
#include "cli/cli_options.h"

#include "common/exit_status.h"
#include "common/measure/measure_report.h"
#include "common/run/module_location.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace calicenter::cli {

namespace {

// The forms for many frames: FRAMES or --video, each with a mark; --frames
// and --every only with --video; --image only for one frame.
bool parseBatchForm(const QCommandLineParser& parser, const CliOptions& options, QString& error) {
    // An empty path can stand for "no --video" because parseCommandLine has already refused an
    // option given with an empty value.
    const bool video = !options.videoPath.isEmpty();
    // With --find, --circle says which circle the first frame takes.
    const bool hint = options.find && parser.isSet(QStringLiteral("circle"));
    // Counts the ways the circle is marked, with the hint taken off again so that --find with
    // --circle is one mark: 1 + 0 + 1 - 1 = 1. --circle with --roi gives 2, --find with --roi
    // gives 2, and no mark at all gives 0.
    const int marks = int(parser.isSet(QStringLiteral("circle"))) + int(parser.isSet(QStringLiteral("roi"))) +
                      int(options.find) - int(hint);
    // The first rule broken gives the message and the later ones are not tried. The rules that do
    // not ask batch() bind a run on one frame as well, so --every beside --image is refused here
    // too.
    if (options.batch() && parser.isSet(QStringLiteral("image"))) {
        error = QStringLiteral("--image takes one frame; give many frames as FRAMES, without --image");
    } else if (video && !options.framePaths.isEmpty()) {
        error = QStringLiteral("--video reads the frames of one video; give frame files without it");
    } else if (!video && (parser.isSet(QStringLiteral("frames")) || parser.isSet(QStringLiteral("every")))) {
        // isSet sees only the option --frames. The positional arguments share that name in the
        // help text but do not count here.
        error = QStringLiteral("--frames and --every go with --video");
    } else if (!video && (parser.isSet(QStringLiteral("backend")) || parser.isSet(QStringLiteral("duration")) ||
                          parser.isSet(QStringLiteral("latest")))) {
        error = QStringLiteral("--backend, --duration and --latest go with --video");
    } else if (options.batch() && marks != 1) {
        error = QStringLiteral("many frames need exactly one of --circle and --roi (the mark for every frame) and "
                               "--find (a mark found in each, the first nearest --circle when given)");
    } else if (options.batch() && parser.isSet(QStringLiteral("save-sample-frame"))) {
        error = QStringLiteral("--save-sample-frame goes with the sample, not with many frames");
    }
    // Success is told from the message alone, so error must be empty on entry. parseCommandLine
    // gets here only when no earlier check has written to it.
    return error.isEmpty();
}

// --max-circles, --radius and --min-score, which shape what --find proposes.
bool parseFindSettings(const QCommandLineParser& parser, CliOptions& options, QString& error) {
    // value() answers an empty string for an option that was not given, and each block below then
    // leaves its setting at the default it already has.
    const QString maxText = parser.value(QStringLiteral("max-circles"));
    const QString radiusText = parser.value(QStringLiteral("radius"));
    const QString scoreText = parser.value(QStringLiteral("min-score"));
    // Reads options.find, so the caller must fill that field first. Any one of the three texts is
    // enough for the refusal.
    if (!options.find && !(maxText.isEmpty() && radiusText.isEmpty() && scoreText.isEmpty())) {
        error = QStringLiteral("--max-circles, --radius and --min-score go with --find");
        return false;
    }
    // A reference into options, so numbers are stored before their range is checked. A refused
    // number does stay behind in options, but the caller then returns no options at all.
    measure::FindOptions& find = options.findSettings.options;
    bool ok = true;
    if (!maxText.isEmpty()) {
        // toInt clears ok for a fraction or a word, so "2.5" is refused as well as 0 and 101.
        find.maxCount = maxText.toInt(&ok);
        if (!ok || find.maxCount < 1 || find.maxCount > 100) {
            error = QStringLiteral("--max-circles takes a whole number from 1 to 100, not '%1'").arg(maxText);
            return false;
        }
    }
    if (!radiusText.isEmpty()) {
        // "10:40" splits into "10" and "40". "10" alone leaves one part, and value(1) then answers
        // an empty string instead of reading past the end, which fails to convert and clears high.
        const QStringList bounds = radiusText.split(QLatin1Char(':'));
        bool low = false, high = false;
        const double least = bounds.value(0).toDouble(&low);
        const double most = bounds.value(1).toDouble(&high);
        if (bounds.size() != 2 || !low || !high || !(least >= 2) || !(most >= least) || !std::isfinite(most)) {
            error = QStringLiteral("--radius takes MIN:MAX in px, 2 <= MIN <= MAX, not '%1'").arg(radiusText);
            return false;
        }
        find.minRadius = least;
        find.maxRadius = most;
    }
    if (!scoreText.isEmpty()) {
        options.findSettings.minScore = scoreText.toDouble(&ok);
        // Here too the negated form refuses "nan". Both ends of the range, 0 and 1, are accepted.
        if (!ok || !(options.findSettings.minScore >= 0) || options.findSettings.minScore > 1) {
            error = QStringLiteral("--min-score takes a number from 0 to 1, not '%1'").arg(scoreText);
            return false;
        }
    }
    return true;
}

// Says whether the whole word reads as one number, sign, decimals and exponent included: "-20" and
// "1e2" do. "10,20,30" does not, which is how circleInSeparateWords tells a well-formed circle
// from the first of several loose numbers.
bool isNumber(const QString& word) {
    bool number = false;
    word.toDouble(&number);
    return number;
}

// "--circle 10 20 30" hands the parser three words, and the two after the
// first would be taken for frames. Answers the refusal, naming the circle as
// it was meant, when the words after --circle's value are numbers too.
QString circleInSeparateWords(const QStringList& arguments) {
    // Starts at 1 because the first argument is the program's own name.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments.at(i);
        QStringList numbers;
        int next = i + 1;
        if (word == QLatin1String("-c") || word == QLatin1String("--circle")) {
            // value() answers an empty string when --circle is the last word, so nothing is read
            // out of range; the missing value is left for the parser to report. next moves on to
            // the word after the value.
            numbers << arguments.value(next++);
        } else if (word.startsWith(QLatin1String("--circle="))) {
            // In this form the value sits in the same word, so next stays at the word right after
            // it. "--circle=10 20 30" gives "10" here, and the loop below adds the other two.
            numbers << word.mid(word.indexOf(QLatin1Char('=')) + 1);
        } else {
            continue;
        }
        // Gathers at most three numbers and stops at the first word that is not one. "--circle 10
        // 20 a.png" gathers "10" and "20" and leaves a.png alone.
        while (numbers.size() < 3 && next < arguments.size() && isNumber(arguments.at(next))) {
            numbers << arguments.at(next++);
        }
        // Two conditions keep good command lines from being refused. A value with no number after
        // it leaves the size at 1, and in "--circle 10,20,30 7" the first entry is no number, so 7
        // remains a frame's name. For "--circle 10 -20 30" the message suggests 10,-20,30.
        if (numbers.size() > 1 && isNumber(numbers.first())) {
            return QStringLiteral("--circle takes X,Y,R in one word, with commas: --circle %1, not --circle %2")
                .arg(numbers.join(QLatin1Char(',')), numbers.join(QLatin1Char(' ')));
        }
    }
    // The empty answer means nothing to refuse. The caller assigns it to error, which also clears
    // any text that was there before.
    return QString();
}

}  // namespace

// Answers the options with error empty, or nullopt with the reason in error. The order of the
// steps matters: the checks on values come before they are copied, and the fields that say which
// form is meant are filled before the rules that ask for them.
std::optional<CliOptions> parseCommandLine(const QStringList& arguments, QString& error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the centre calibration module once on an image file, as a host would, and prints\n"
        "the outputs as JSON. Without --image it runs on a built-in sample scene and writes\n"
        "nothing unless asked to. Coordinates print as the shortest decimal that reads back as\n"
        "the module's 32-bit float.\n"
        "Given FRAMES (image files and folders of them) or --video, it runs on every frame in\n"
        "parallel and prints one JSON line a frame, in frame order, then a summary line."));
    // The built-in version option takes the short name -v along with --version, so -v is not free
    // for --verbose.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption image({QStringLiteral("i"), QStringLiteral("image")},
                                   QStringLiteral("The frame: any image file OpenCV reads, read unchanged."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption circle({QStringLiteral("c"), QStringLiteral("circle")},
                                    QStringLiteral("The marked circle: centre x, centre y and radius in pixels."),
                                    QStringLiteral("X,Y,R"));
    const QCommandLineOption roi({QStringLiteral("r"), QStringLiteral("roi")},
                                 QStringLiteral("The whole region record as JSON: {\"regions\": [[{\"kind\": 1, "
                                                "\"values\": [x, y, r]}, ...], ...], \"roiSize\": [width, height]}."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption overlay({QStringLiteral("o"), QStringLiteral("overlay")},
                                     QStringLiteral("Write the overlay picture (\"image\") here, in the format of "
                                                    "the extension."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption templ({QStringLiteral("t"), QStringLiteral("template")},
                                   QStringLiteral("Write the template (\"centerRoi\") here, in the format of the "
                                                  "extension."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption module({QStringLiteral("m"), QStringLiteral("module")},
                                    QStringLiteral("The module to load (default: the one installed with this "
                                                   "program)."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption sampleFrame(QStringLiteral("save-sample-frame"),
                                         QStringLiteral("Without --image: also write the sample scene's frame here, "
                                                        "to try --image on (its circle is --circle 320.5,240.25,80)."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption refine(QStringLiteral("refine"),
                                    QStringLiteral("After the run, also measure the marked circle from the frame's "
                                                   "own edges, to a fraction of a pixel, and add it as \"refined\"."));
    const QCommandLineOption find(QStringLiteral("find"),
                                  QStringLiteral("With --image or many frames, instead of --circle or --roi: propose circles "
                                                 "without a mark (\"found\"), refine the best and run the module "
                                                 "with it as the mark. Over many frames each frame keeps the circle "
                                                 "that continues the previous frame's, the first the one nearest "
                                                 "--circle when given."));
    const QCommandLineOption maxCircles(QStringLiteral("max-circles"),
                                        QStringLiteral("With --find: propose at most N circles (default 5, at most "
                                                       "100)."),
                                        QStringLiteral("N"));
    const QCommandLineOption radius(QStringLiteral("radius"),
                                    QStringLiteral("With --find: radii from MIN to MAX px (default 5 to half the "
                                                   "frame's shorter side)."),
                                    QStringLiteral("MIN:MAX"));
    const QCommandLineOption minScore(QStringLiteral("min-score"),
                                      QStringLiteral("With --find: leave out proposals scoring below S, from 0 to 1 "
                                                     "(default 0)."),
                                      QStringLiteral("S"));
    const QCommandLineOption noFollow(QStringLiteral("no-follow"),
                                      QStringLiteral("With --find over many frames: each frame takes its own best "
                                                     "proposal instead of the one that continues the previous "
                                                     "frame's."));
    // The last argument is the default, so value(shape) is "auto" when the option is not given and
    // the lookup of the outline always has a name to work on.
    const QCommandLineOption shape(QStringLiteral("shape"),
                                   QStringLiteral("The outline --refine measures: auto (an ellipse where the edges "
                                                  "hold one, else a circle; the default), circle or ellipse."),
                                   QStringLiteral("auto|circle|ellipse"), QStringLiteral("auto"));
    const QCommandLineOption refinedOverlay(
        QStringLiteral("refined-overlay"),
        QStringLiteral("Draw the frame with the mark, the refined circle, its edge samples and a magnified "
                       "inset of the centre here (implies --refine)."),
        QStringLiteral("FILE"));
    const QCommandLineOption lens(QStringLiteral("lens"),
                                  QStringLiteral("With --refine: the lens's calibration as OpenCV's calibration writes "
                                                 "it (YAML or XML with camera_matrix and distortion_coefficients); "
                                                 "edges are undistorted before the fit, and \"ideal\" gives the "
                                                 "circle in the undistorted image."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Also print the module's log lines on standard error."));
    const QCommandLineOption video(QStringLiteral("video"),
                                   QStringLiteral("Run on the frames of this video (any container and codec "
                                                  "OpenCV reads), or of a live source: a camera (0, /dev/video0), "
                                                  "a URL (rtsp://, http://), a FIFO, or a GStreamer pipeline "
                                                  "ending in appsink."),
                                   QStringLiteral("SOURCE"));
    const QCommandLineOption backend(QStringLiteral("backend"),
                                     QStringLiteral("With --video: read through this OpenCV back-end: ffmpeg, "
                                                    "gstreamer or v4l2 (default: the one for the source's kind)."),
                                     QStringLiteral("NAME"));
    const QCommandLineOption duration(QStringLiteral("duration"),
                                      QStringLiteral("With --video: stop reading after S seconds."),
                                      QStringLiteral("S"));
    const QCommandLineOption latest(QStringLiteral("latest"),
                                    QStringLiteral("With a live source: when frames come faster than they are "
                                                   "measured, measure only the newest (the others are dropped "
                                                   "and counted)."));
    const QCommandLineOption frames(QStringLiteral("frames"),
                                    QStringLiteral("With --video: frames A to B, 0-based, B excluded (A: to the "
                                                   "end)."),
                                    QStringLiteral("A:B"));
    const QCommandLineOption every(QStringLiteral("every"),
                                   QStringLiteral("With --video: every N-th frame of the span."), QStringLiteral("N"));
    const QCommandLineOption jobs(QStringLiteral("jobs"),
                                  QStringLiteral("Frames run at once (default: one per core; for a video or a live "
                                                 "source as many as its one reader can feed)."),
                                  QStringLiteral("N"));
    const QCommandLineOption failFast(QStringLiteral("fail-fast"),
                                      QStringLiteral("Stop at the first frame whose status is not 0."));
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 QStringLiteral("Also write the per-frame table here as CSV, row by row into "
                                                "FILE.partial, renamed at the end; - for standard output, which then "
                                                "holds the table only."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption plot(QStringLiteral("plot"),
                                  QStringLiteral("Draw the centres' spread here (a PNG picture)."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption progress(QStringLiteral("progress"),
                                      QStringLiteral("Report progress on standard error even when it is not a "
                                                     "terminal (a line every few seconds)."));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("No progress on standard error."));
    // The parser knows only the options listed here, so one that is declared but left out is
    // refused as unknown. A new option that takes a value also belongs in the loop below that
    // refuses repeated and empty values. parseBatchForm and parseFindSettings ask for options by
    // name, so a renamed option must be changed there too.
    parser.addOptions({image, circle, roi, overlay, templ, sampleFrame, module, refine, find, maxCircles, radius,
                       minScore, noFollow, refinedOverlay, shape, lens, verbose, video, backend, duration, latest, frames, every, jobs,
                       failFast, csv, plot, progress, quiet});
    // This only describes the frames in the help text. The parser does not demand or limit
    // positional arguments, so a run without them is still accepted and they are read from
    // positionalArguments() further down.
    parser.addPositionalArgument(QStringLiteral("frames"),
                                 QStringLiteral("Image files and folders (their image files, in natural order); "
                                                "--overlay, --template and --refined-overlay then take a pattern "
                                                "with {index} or {name}."),
                                 QStringLiteral("[FRAMES...]"));

    // Before the parser, which takes "-20" in "--circle 10 -20 30" for options.
    error = circleInSeparateWords(arguments);
    if (!error.isEmpty()) {
        return std::nullopt;
    }
    // parse() hands an unknown option or a missing value back as an error text, where process()
    // would print it and exit. In return, --help and --version have to be acted on by hand.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    // Reached only after a successful parse, so an unknown option beside --help gives the refusal
    // and not the help. The text is put together here to add the exit statuses to it, and exit
    // does not return.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText() + QLatin1Char('\n') + exitStatusHelp()), stdout);
        std::exit(kExitRunTrue);
    }
    // showVersion() prints the version and ends the process, so nothing below runs after it.
    if (parser.isSet(version)) {
        parser.showVersion();
    }
    // Lists the options that take a value. Flags are left out, since giving one twice changes
    // nothing.
    for (const QCommandLineOption& single : {image, circle, roi, overlay, templ, sampleFrame, module, maxCircles,
                                             radius, minScore, refinedOverlay, shape, lens, video, backend, duration, frames,
                                             every, jobs, csv, plot}) {
        // value() answers only the last of several values, so a second --circle would silently
        // replace the first. An option with a default that was not given has that one default as
        // its value and passes.
        if (parser.values(single).size() > 1) {
            // names() keeps the order of the declaration, short name first, so the last is the
            // long name that belongs after the two dashes.
            error = QStringLiteral("--%1 given more than once").arg(single.names().last());
            return std::nullopt;
        }
        // An empty name, as an unset shell variable gives, would otherwise
        // drop an output without a word.
        if (parser.isSet(single) && parser.value(single).isEmpty()) {
            error = QStringLiteral("--%1 needs a value, got an empty one").arg(single.names().last());
            return std::nullopt;
        }
    }

    CliOptions options;
    // From here on an empty text means that the option was not given, since empty values were
    // refused above. The circle, the span of frames, the step and the back-end are kept as text,
    // with no check of their form in this function.
    options.imagePath = parser.value(image);
    options.circleText = parser.value(circle);
    options.roiFromFile = parser.isSet(roi);
    options.roiPath = parser.value(roi);
    options.overlayPath = parser.value(overlay);
    options.templatePath = parser.value(templ);
    options.sampleFramePath = parser.value(sampleFrame);
    options.modulePath = parser.isSet(module) ? parser.value(module) : defaultModulePath();
    options.verbose = parser.isSet(verbose);
    options.find = parser.isSet(find);
    options.refinedOverlayPath = parser.value(refinedOverlay);
    // --refined-overlay alone turns refine on, which is also why it is enough for --lens below.
    options.refine = parser.isSet(refine) || parser.isSet(refinedOverlay);
    const std::optional<measure::OutlineShape> outline = outlineFromName(parser.value(shape));
    if (!outline) {
        error = QStringLiteral("--shape takes auto, circle or ellipse, got \"%1\"").arg(parser.value(shape));
        return std::nullopt;
    }
    options.outline = *outline;
    options.lensPath = parser.value(lens);
    if (parser.isSet(lens) && (!options.refine || options.find)) {
        // The proposals of --find are found in the frame as stored.
        error = QStringLiteral("--lens goes with --refine or --refined-overlay, and not with --find");
        return std::nullopt;
    }
    // The frame files and the video are filled in before the first call of batch() below, and
    // parseBatchForm compares the two.
    options.framePaths = parser.positionalArguments();
    options.videoPath = parser.value(video);
    options.framesText = parser.value(frames);
    options.everyText = parser.value(every);
    if (!parseFindSettings(parser, options, error)) {
        return std::nullopt;
    }
    options.noFollow = parser.isSet(noFollow);
    // Needs both: following is from one frame to the next, so --no-follow is refused with --find
    // on a single --image as well as over many frames marked by --circle.
    if (options.noFollow && !(options.find && options.batch())) {
        error = QStringLiteral("--no-follow goes with --find over many frames");
        return std::nullopt;
    }
    options.backendText = parser.value(backend);
    options.latest = parser.isSet(latest);
    if (parser.isSet(duration)) {
        bool number = false;
        options.duration = parser.value(duration).toDouble(&number);
        // !(duration > 0) refuses 0, negative numbers and "nan" in one test, and isfinite refuses
        // "inf". Without --duration the field keeps its default.
        if (!number || !(options.duration > 0) || !std::isfinite(options.duration)) {
            error = QStringLiteral("--duration takes a number of seconds above 0, not '%1'").arg(parser.value(duration));
            return std::nullopt;
        }
    }
    options.failFast = parser.isSet(failFast);
    options.csvPath = parser.value(csv);
    options.plotPath = parser.value(plot);
    options.progress = parser.isSet(progress);
    options.quiet = parser.isSet(quiet);
    // True when neither --image nor many frames are given. Options that do not fit the sample,
    // such as --circle, are refused further down.
    options.sample = !parser.isSet(image) && !options.batch();
    if (parser.isSet(jobs)) {
        bool number = false;
        options.jobs = parser.value(jobs).toInt(&number);
        if (!number || options.jobs < 1) {
            error = QStringLiteral("--jobs takes a whole number from 1, not '%1'").arg(parser.value(jobs));
            return std::nullopt;
        }
    }
    // Called for one frame too, because it also refuses the options that need --video. It reads
    // find, videoPath and framePaths, so it must come after them.
    if (!parseBatchForm(parser, options, error)) {
        return std::nullopt;
    }
    // Many frames are fully checked at this point. The rules below would refuse valid batches, for
    // example --find without --image, or --jobs.
    if (options.batch()) {
        return options;
    }
    for (const QCommandLineOption& batchOnly : {jobs, failFast, csv, plot, progress, quiet}) {
        if (parser.isSet(batchOnly)) {
            error = QStringLiteral("--%1 goes with many frames (FRAMES or --video)").arg(batchOnly.names().last());
            return std::nullopt;
        }
    }

    const bool hasCircle = parser.isSet(circle);
    const bool hasRoi = parser.isSet(roi);
    if (options.find && !parser.isSet(image)) {
        error = QStringLiteral("--find goes with --image");
        return std::nullopt;
    }
    // Stricter than for many frames: --find with --circle counts 2 here and is refused, since a
    // single image has no later frames for which the circle could be a starting hint.
    if (parser.isSet(image) && int(hasCircle) + int(hasRoi) + int(options.find) != 1) {
        error = QStringLiteral("--image needs exactly one of --circle, --roi and --find");
        return std::nullopt;
    }
    // What remains without --image is the built-in sample, which takes no mark from the command
    // line. --find without --image was already refused above.
    if (!parser.isSet(image) && (hasCircle || hasRoi)) {
        error = QStringLiteral("--circle and --roi go with --image");
        return std::nullopt;
    }
    if (parser.isSet(image) && parser.isSet(sampleFrame)) {
        error = QStringLiteral("--save-sample-frame goes with the sample, not with --image");
        return std::nullopt;
    }
    return options;
}

}  // namespace calicenter::cli

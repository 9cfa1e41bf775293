/*
 * Turns the command line into a CliOptions, or into an error text when the arguments don't fit
 * together. parseCommandLine declares the options, lets QCommandLineParser split the arguments,
 * answers help and version by ending the process, refuses repeated or empty values, copies the
 * rest into the options and last checks which of them may stand together. Circle text and file
 * paths are passed on as text, so mistakes inside them show only in the run. The QCoreApplication
 * must exist before the call, because the default module path is derived from the program's
 * directory.
 */
#include "cli_options.h"

#include "exit_status.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

// A module beside the program wins over the installed one. The second path is returned without
// looking whether it exists, so a missing module shows only when it is loaded. cleanPath folds
// "..": /opt/x/bin/../lib becomes /opt/x/lib.
QString defaultModulePath() {
    const QDir here(QCoreApplication::applicationDirPath());
    const QString beside = here.filePath(QStringLiteral(CALICENTER_MODULE_FILE));
    if (QFileInfo::exists(beside)) {
        return beside;
    }
    return QDir::cleanPath(
        here.filePath(QStringLiteral(CALICENTER_INSTALLED_MODULE_DIR "/" CALICENTER_MODULE_FILE)));
}

}  // namespace

// The first argument is taken as the program's name and skipped, as QCommandLineParser expects.
// The error is written only on the paths that return nothing.
std::optional<CliOptions> parseCommandLine(const QStringList& arguments, QString& error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the centre calibration module once on an image file, as a host would, and prints\n"
        "the outputs as JSON. Without --image it runs on a built-in sample scene and writes\n"
        "nothing unless asked to. Coordinates print as the shortest decimal that reads back as\n"
        "the module's 32-bit float."));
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
                                  QStringLiteral("With --image, instead of --circle or --roi: propose circles "
                                                 "without a mark (\"found\"), refine the best and run the module "
                                                 "with it as the mark."));
    const QCommandLineOption refinedOverlay(
        QStringLiteral("refined-overlay"),
        QStringLiteral("Draw the frame with the mark, the refined circle, its edge samples and a magnified "
                       "inset of the centre here (implies --refine)."),
        QStringLiteral("FILE"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Also print the module's log lines on standard error."));
    parser.addOptions({image, circle, roi, overlay, templ, sampleFrame, module, refine, find, refinedOverlay, verbose});

    // parse() hands a bad option back as text for the caller to report, where process() would
    // print and exit by itself. The price is that help and version have to be acted on below.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    // Help and version come before the combination checks, so --help still answers next to options
    // that contradict each other. An unknown option has already failed above.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText() + QLatin1Char('\n') + exitStatusHelp()), stdout);
        std::exit(kExitRunTrue);
    }
    // showVersion() prints and ends the process, so nothing below runs.
    if (parser.isSet(version)) {
        parser.showVersion();
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return std::nullopt;
    }
    // These are the options that take a value; a flag given twice means the same as once. The
    // parser counts both spellings together, so "-c 1,2,3 --circle 4,5,6" has two values and is
    // refused, where value() alone would quietly take the last.
    for (const QCommandLineOption& single : {image, circle, roi, overlay, templ, sampleFrame, module, refinedOverlay}) {
        if (parser.values(single).size() > 1) {
            // Names are listed short before long, so last() is the long one: {"o", "overlay"}
            // gives --overlay.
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
    // The sample scene is chosen by the absence of --image. An option not given reads as an empty
    // string, and since empty values were refused above, an empty path from here on means "not
    // asked for".
    options.sample = !parser.isSet(image);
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
    // --find doesn't set this flag: the run treats --find as a measurement of its own.
    options.refine = parser.isSet(refine) || parser.isSet(refinedOverlay);

    const bool hasCircle = parser.isSet(circle);
    const bool hasRoi = parser.isSet(roi);
    if (options.find && !parser.isSet(image)) {
        error = QStringLiteral("--find goes with --image");
        return std::nullopt;
    }
    // Exactly one source of the mark: --image alone adds up to 0 and --image with --circle and
    // --roi to 2, and both are refused.
    if (parser.isSet(image) && int(hasCircle) + int(hasRoi) + int(options.find) != 1) {
        error = QStringLiteral("--image needs exactly one of --circle, --roi and --find");
        return std::nullopt;
    }
    // The sample scene brings its own circle, so a mark given here would be ignored.
    if (!parser.isSet(image) && (hasCircle || hasRoi)) {
        error = QStringLiteral("--circle and --roi go with --image");
        return std::nullopt;
    }
    // The run writes whatever frame it holds to this path, so with --image it would save the
    // loaded picture under the sample's name.
    if (parser.isSet(image) && parser.isSet(sampleFrame)) {
        error = QStringLiteral("--save-sample-frame goes with the sample, not with --image");
        return std::nullopt;
    }
    return options;
}

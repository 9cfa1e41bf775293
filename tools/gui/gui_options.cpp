/*
 * Turns the command line into a GuiOptions, or into nullopt with a message for the caller to
 * print. The parser first checks the option syntax, then help and version end the program, and
 * only then are the circle and the frame file examined. The circle comes before the file count, so
 * that a circle typed with spaces gets the hint about commas rather than a complaint about several
 * files.
 */
#include "gui/gui_options.h"

#include "common/input/region_record.h"

#include <QCommandLineParser>

namespace calicenter::gui {

std::optional<GuiOptions> parseGuiCommandLine(const QStringList& arguments, QString& error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Marks the circle on a frame with the mouse and runs the centre calibration module on every\n"
        "change, as cali-center runs it."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption module({QStringLiteral("m"), QStringLiteral("module")},
                                    QStringLiteral("The module to load (default: the one installed with this "
                                                   "program)."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption circle({QStringLiteral("c"), QStringLiteral("circle")},
                                    QStringLiteral("Start with this circle marked: centre x, centre y and radius, "
                                                   "with commas (320,240,80)."),
                                    QStringLiteral("X,Y,R"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Once the frame and the first result are shown, save a "
                                                       "picture of the window to FILE and quit."),
                                        QStringLiteral("FILE"));
    parser.addOption(module);
    parser.addOption(circle);
    parser.addOption(screenshot);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The frame to open."),
                                 QStringLiteral("[FILE]"));
    // parse() hands errors back, whereas process() would print them and exit by itself.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    // showHelp() and showVersion() end the process, so nothing below runs after them.
    if (parser.isSet(help)) {
        parser.showHelp();
    }
    if (parser.isSet(version)) {
        parser.showVersion();
    }

    GuiOptions options;
    // value() is empty for an option not given, which is what GuiOptions uses for "not asked".
    options.modulePath = parser.value(module);
    options.screenshotPath = parser.value(screenshot);
    if (parser.isSet(circle)) {
        const QString text = parser.value(circle);
        const std::optional<RoiInput> roi = parseCircle(text, error);
        if (!roi) {
            // "--circle 320 240 80 f.png" gives the circle "320" and three file names.
            if (text.count(QLatin1Char(',')) != 2) {
                // Added to parseCircle's own message. Text with two commas that is refused for
                // another reason keeps that message alone.
                error += QStringLiteral("; the circle is X,Y,R with commas, as in --circle 320,240,80");
            }
            return std::nullopt;
        }
        // Relies on an accepted circle having one region whose values are centre x, centre y and
        // radius, in that order.
        const QList<float>& values = roi->regions.first().first().values;
        options.circle = MarkedCircle{values[0], values[1], values[2]};
    }
    const QStringList files = parser.positionalArguments();
    // No file at all is accepted and leaves framePath empty. The message lists the names, so stray
    // values among them can be seen.
    if (files.size() > 1) {
        error = QStringLiteral("one frame at a time: got %1 files, %2")
                    .arg(files.size())
                    .arg(files.join(QStringLiteral(", ")));
        return std::nullopt;
    }
    if (!files.isEmpty()) {
        options.framePath = files.first();
    }
    return options;
}

}  // namespace calicenter::gui

// cali-center-gui: mark the circle on a frame with the mouse and see what the
// module makes of it, run after run, as cali-center would run it.

#include "cli_options.h"
#include "main_window.h"
#include "message_bar.h"
#include "roi_input.h"

#include <QApplication>
#include <QCommandLineParser>

#include <opencv2/core/utils/logger.hpp>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cali-center-gui"));
    QApplication::setApplicationVersion(QStringLiteral(CALICENTER_VERSION));
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Marks the circle on a frame with the mouse and runs the centre calibration module on every\n"
        "change, as cali-center runs it."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption module({QStringLiteral("m"), QStringLiteral("module")},
                                    QStringLiteral("The module to load (default: the one installed with this "
                                                   "program)."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption circle({QStringLiteral("c"), QStringLiteral("circle")},
                                    QStringLiteral("Start with this circle marked: centre x, centre y and radius."),
                                    QStringLiteral("X,Y,R"));
    parser.addOption(module);
    parser.addOption(circle);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The frame to open."), QStringLiteral("[FILE]"));
    parser.process(app);

    MainWindow window(parser.isSet(module) ? parser.value(module) : defaultModulePath());
    if (parser.isSet(circle)) {
        QString error;
        const std::optional<RoiInput> roi = parseCircle(parser.value(circle), error);
        if (!roi) {
            window.messageBar()->showMessage(error);
        } else {
            const QList<float>& values = roi->regions.first().first().values;
            window.mark().setCircle({values[0], values[1], values[2]});
        }
    }
    if (!parser.positionalArguments().isEmpty()) {
        window.openFrame(parser.positionalArguments().first());
    }
    window.show();
    return app.exec();
}

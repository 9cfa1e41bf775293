// cali-center-gui: mark the circle on a frame with the mouse and see what the
// module makes of it, run after run, as cali-center would run it.

#include "common/input/region_record.h"
#include "common/run/module_location.h"
#include "gui/main_window.h"
#include "gui/message_bar.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

using namespace calicenter;
using namespace calicenter::gui;

namespace {

// For the documentation: the window as it stands once the run for the mark is
// shown (or the frame, when nothing is marked).
void saveScreenshotWhenShown(MainWindow& window, const QString& path) {
    const auto save = [&window, path] {
        QTimer::singleShot(300, &window, [&window, path] {
            const bool saved = window.grab().save(path);
            if (!saved) {
                std::fprintf(stderr, "cali-center-gui: cannot write %s\n", qPrintable(path));
            }
            QCoreApplication::exit(saved ? 0 : 2);
        });
    };
    QObject::connect(&window.runner(), &ModuleRunner::finished, &window, [&window, save] {
        if (!window.runner().isBusy()) {
            save();
        }
    });
    QObject::connect(&window.document(), &FrameDocument::frameChanged, &window, [&window, save] {
        if (!window.mark().circle()) {
            save();
        }
    });
    QObject::connect(&window.document(), &FrameDocument::openFailed, &window, [](const QString& message) {
        std::fprintf(stderr, "cali-center-gui: %s\n", qPrintable(message));
        QCoreApplication::exit(2);
    });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cali-center-gui"));
    QApplication::setApplicationVersion(QStringLiteral(CALICENTER_VERSION));
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // OpenCV's own threads, busy in a run on a large frame, leave one core to
    // the interface thread.
    cv::setNumThreads(std::max(1, QThread::idealThreadCount() - 1));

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
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Once the frame and the first result are shown, save a "
                                                       "picture of the window to FILE and quit."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption video(QStringLiteral("video"),
                                   QStringLiteral("Open this camera (0, /dev/video0), URL or GStreamer pipeline "
                                                  "ending in appsink instead of a file; its frames show as they "
                                                  "come."),
                                   QStringLiteral("SOURCE"));
    parser.addOption(module);
    parser.addOption(circle);
    parser.addOption(screenshot);
    parser.addOption(video);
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
    if (parser.isSet(screenshot)) {
        saveScreenshotWhenShown(window, parser.value(screenshot));
    }
    if (parser.isSet(video)) {
        window.openLiveSource(parser.value(video));
    } else if (!parser.positionalArguments().isEmpty()) {
        window.openFrame(parser.positionalArguments().first());
    }
    window.show();
    return app.exec();
}

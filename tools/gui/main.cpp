// cali-center-gui: mark the circle on a frame with the mouse and see what the
// module makes of it, run after run, as cali-center would run it.

#include "common/console/standard_error.h"
#include "common/exit_status.h"
#include "common/run/module_location.h"
#include "gui/gui_options.h"
#include "gui/main_window.h"

#include <QApplication>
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

    QString error;
    const std::optional<GuiOptions> options = parseGuiCommandLine(QCoreApplication::arguments(), error);
    if (!options) {
        writeErrorLine(error + QStringLiteral(" (see --help)"));
        return kExitRefused;
    }

    MainWindow window(options->modulePath.isEmpty() ? defaultModulePath() : options->modulePath);
    if (options->circle) {
        window.mark().setCircle(*options->circle);
    }
    if (!options->screenshotPath.isEmpty()) {
        saveScreenshotWhenShown(window, options->screenshotPath);
    }
    if (!options->framePath.isEmpty()) {
        window.openFrame(options->framePath);
    }
    window.show();
    return app.exec();
}

// cali-center: a host of our own on the command line. It loads the module as
// a host does, runs it once on one frame and prints what came out as JSON.

#include "cli/batch_run.h"
#include "cli/cli_options.h"
#include "cli/single_frame_run.h"
#include "common/console/standard_error.h"
#include "common/exit_status.h"

#include <QCoreApplication>

#include <opencv2/core/utils/logger.hpp>

#include <exception>

using namespace calicenter;
using namespace calicenter::cli;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("cali-center"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CALICENTER_VERSION));
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    QString error;
    const std::optional<CliOptions> options = parseCommandLine(QCoreApplication::arguments(), error);
    if (!options) {
        writeErrorLine(error + QStringLiteral(" (see --help)"));
        return kExitRefused;
    }
    // The module's own exceptions are caught around its run; this is for what
    // the tool itself meets, an allocation that fails on a huge frame, say.
    try {
        return options->batch() ? runBatch(*options) : runSingleFrame(*options);
    } catch (const std::exception& e) {
        writeErrorLine(QStringLiteral("stopped: %1").arg(QString::fromLocal8Bit(e.what()).simplified()));
    }
    return kExitRefused;
}

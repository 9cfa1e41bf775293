#pragma once

#include "cli/cli_options.h"

namespace calicenter::cli {

// Runs cali-center on one frame (an image file or the built-in sample) as the
// options ask and answers its exit status (common/exit_status.h): checks all
// it can before the run, runs the module once, writes the requested outputs
// and prints the JSON report.
int runSingleFrame(const CliOptions& options);

}  // namespace calicenter::cli

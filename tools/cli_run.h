#pragma once

#include "cli_options.h"

// Runs cali-center as the options ask and answers its exit status
// (exit_status.h): checks all it can before the run, runs the module once,
// writes the requested outputs and prints the JSON report.
int runCaliCenter(const CliOptions& options);

#pragma once

#include "cli_options.h"
#include "roi_input.h"

#include <optional>

// Runs cali-center as the options ask and answers its exit status
// (exit_status.h): checks all it can before the run, runs the module once,
// writes the requested outputs and prints the JSON report.
int runCaliCenter(const CliOptions& options);

// The mark the options give, from --circle's text or --roi's file; nothing,
// with `error` saying why, when it cannot be read.
std::optional<RoiInput> readMark(const CliOptions& options, QString& error);

// Prints a JSON report and a newline on standard output and answers whether
// it got there whole; a full disk behind a redirection is an output not
// written like any other, said in one line on standard error.
bool printReport(const QByteArray& json);

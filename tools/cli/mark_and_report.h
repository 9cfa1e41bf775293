#pragma once

#include "cli/cli_options.h"
#include "common/input/region_record.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace calicenter::cli {

// What the single-frame run and the batch both need from the command line:
// the mark it gives and the way a report reaches standard output.

// The mark the options give, from --circle's text or --roi's file; nothing,
// with `error` saying why, when it cannot be read.
std::optional<RoiInput> readMark(const CliOptions& options, QString& error);

// Prints a JSON report and a newline on standard output and answers whether
// it got there whole; a full disk behind a redirection is an output not
// written like any other, said in one line on standard error.
bool printReport(const QByteArray& json);

}  // namespace calicenter::cli

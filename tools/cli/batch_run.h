#pragma once

#include "cli/cli_options.h"

namespace calicenter::cli {

// Runs cali-center on many frames (files, folders or a video), as the options
// ask, and answers the batch's exit status: 2 when refused before the first
// frame, else the highest of the frames' statuses (an unreadable frame
// counts as 1). Prints one JSON line a frame in frame order, then the
// summary line.
int runBatch(const CliOptions& options);

}  // namespace calicenter::cli

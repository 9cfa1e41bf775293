#pragma once

#include <QString>

#include <vector>

namespace calicenter {

// Checks made before a run, so that a run is not spent on outputs that
// cannot be written. Each answers an empty text when all is well, or else
// one line naming the file and the cause.

// The folder exists and takes new files; a file already there is a file, not
// a folder, and may be replaced. A device, a FIFO or a socket already there is
// written into (see write_mode.h), so its folder need not take new files.
// `option` names the output ("--overlay").
QString targetProblem(const QString& option, const QString& path);

// The path that names the same file however it was spelt. A file not yet
// written is its folder's canonical path and its own name.
QString canonicalTarget(const QString& path);

// A path given on the command line, with the option that gave it.
struct NamedPath {
    QString option;
    QString path;
};

// An output that is one of the inputs, or the same file as another output,
// would be lost or would destroy what the run reads; outputs written into the
// same device or FIFO are not refused. Paths are compared as
// the files they name: through links, "..", and for outputs not yet written,
// through their folder.
QString pathCollision(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs);

}  // namespace calicenter

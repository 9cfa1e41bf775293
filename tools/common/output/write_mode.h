#pragma once

#include <QString>

namespace calicenter {

// How an output reaches the file it names. A regular file, or a name not yet
// taken, is written beside the target and renamed over it, so that nobody
// reads half a file under that name and a failed write leaves the old one.
// What exists but is not a regular file (a device such as /dev/null, a FIFO,
// a socket) is written into, as cp and the shell do: a rename would put an
// ordinary file in its place. A symbolic link is followed either way: its
// target is written and the link stays.
enum class WriteMode { ThroughTemporaryFile, InPlace };

WriteMode writeModeFor(const QString& path);

}  // namespace calicenter

#pragma once

#include <QString>
#include <QStringList>

namespace calicenter {

// Which files of a folder are frames, and in which order they come.

// Natural order: runs of digits compare by their value, so "frame-9.png"
// comes before "frame-10.png"; other text compares without regard to case.
// Ties are broken so that the order is total and the same on every machine
// (it never depends on the locale).
bool naturalLess(const QString& a, const QString& b);

// The file names OpenCV's imread reads, judged by the extension alone.
bool hasImageExtension(const QString& fileName);

// The image files directly in `folder` (no subfolders, no hidden files), as
// paths, in natural order of their names. Empty when the folder holds none.
QStringList imageFilesIn(const QString& folder);

}  // namespace calicenter

#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace calicenter {

// Per-frame output files named by a pattern: "{index}" stands for the frame's
// 0-based place in the batch, "{name}" for its name (a file's name without
// folder and extension, a video frame's number).

// What "{name}" stands for, given the frame's "frame" value.
QString frameName(const QString& frame, bool fromVideo);

QString expandPattern(const QString& pattern, int index, const QString& name);

// An output option and its pattern ("--overlay", "out/{name}.png").
struct OutputPattern {
    QString option;
    QString pattern;
};

// The frames of a batch as the patterns see them.
struct PatternFrame {
    int index;
    QString name;
};

// Refuses, before any frame is run, patterns under which two frames would
// write one file (a pattern without a placeholder, names that repeat), or
// two options would, or a frame's output would be one of the files the batch
// writes `once` (its table, its plot) or overwrite one of `inputs` (the frame
// files, the video, the record); many writes into one device or FIFO are
// not refused. `canonical` turns a path into the one spelling of the file it
// names. Answers the reason, or an empty text.
QString patternCollision(const std::vector<OutputPattern>& patterns, const std::vector<PatternFrame>& frames,
                         const QStringList& inputs, const std::vector<OutputPattern>& once,
                         QString (*canonical)(const QString&));

}  // namespace calicenter

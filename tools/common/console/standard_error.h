#pragma once

#include <QByteArray>
#include <QString>

namespace calicenter {

// Standard error is shared by the tool's own lines and by image codecs that
// print there on damaged input. Codec output is kept off it with a
// process-wide window (see CodecOutputMuted); the tool's lines always reach
// the real standard error, window or not.

// Writes "<application name>: <line>" and a newline in one piece. Safe from
// any thread.
void writeErrorLine(const QString& line);

// The text as it is, no name and no newline added (a progress line that
// rewrites itself). Safe from any thread.
void writeErrorText(const QByteArray& text);

// While at least one of these lives, in any thread, file descriptor 2 points
// at the null device, so that what a codec prints (libpng's "libpng error",
// OpenCV's own "imdecode_" lines) goes nowhere. Windows of several threads
// overlap; the first to open redirects, the last to close restores, under one
// mutex. Text that other code writes straight to descriptor 2 while a window
// is open is lost too, so keep windows to the decoding call itself and print
// through writeErrorLine.
class CodecOutputMuted {
public:
    CodecOutputMuted();
    ~CodecOutputMuted();
    CodecOutputMuted(const CodecOutputMuted&) = delete;
    CodecOutputMuted& operator=(const CodecOutputMuted&) = delete;
};

}  // namespace calicenter

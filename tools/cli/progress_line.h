#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace calicenter::cli {

// How far a batch has come, on standard error, never on standard output.
enum class ProgressMode {
    Off,
    InPlace,   // a terminal: one line, rewritten in place
    Periodic,  // a pipe or a log: a plain line every few seconds
};

// On a terminal unless silenced; elsewhere only when asked for.
ProgressMode progressMode(bool quiet, bool requested, bool onTerminal);

// "37/120 frames, 41.2 frames/s, 2 s left" or, for a stream of unknown
// length, "37 frames, 41.2 frames/s".
QString progressText(int done, std::optional<int> total, double seconds);

// "0.4 s", "12 s", "3 min 05 s", "2 h 01 min".
QString durationText(double seconds);

class ProgressLine {
public:
    using Write = std::function<void(const QByteArray&)>;
    using Clock = std::function<double()>;  // seconds, steady

    static constexpr double kInPlaceInterval = 0.1;
    static constexpr double kPeriodicInterval = 5.0;

    // Writes to standard error, timed by the steady clock, unless told otherwise.
    ProgressLine(ProgressMode mode, std::optional<int> total, Write write = {}, Clock clock = {});

    // After each frame: `done` frames so far. Writes only when the interval
    // of the mode has passed since the last line.
    void advance(int done);
    // The last line, ended.
    void finish(int done);
    // Before other text goes to standard error: on a terminal, the line is
    // cleared and drawn again at the next advance, below that text.
    void makeRoom();

private:
    void show(int done, bool last);

    ProgressMode mode_;
    std::optional<int> total_;
    Write write_;
    Clock clock_;
    double start_;
    double shown_;
    bool onScreen_ = false;
};

}  // namespace calicenter::cli

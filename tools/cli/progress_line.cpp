/*
 * Turns a count of finished frames into progress text, thinned out by a clock. Both advance() and
 * finish() write through show(), which stamps shown_, the moment the next advance() measures its
 * interval from. makeRoom() has to come before any other error text, or that text would run into
 * the line being rewritten in place.
 */
#include "cli/progress_line.h"

#include "common/batch/batch_summary.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace calicenter::cli {

ProgressMode progressMode(bool quiet, bool requested, bool onTerminal) {
    if (quiet) {
        return ProgressMode::Off;
    }
    if (onTerminal) {
        return ProgressMode::InPlace;
    }
    return requested ? ProgressMode::Periodic : ProgressMode::Off;
}

QString durationText(double seconds) {
    if (seconds < 10.0) {
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    }
    // Rounded before the unit is chosen, so 59.6 becomes 60 and reads "1 min 00 s", never "60 s".
    const long whole = std::lround(seconds);
    if (whole < 60) {
        return QStringLiteral("%1 s").arg(whole);
    }
    if (whole < 3600) {
        return QStringLiteral("%1 min %2 s").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1 h %2 min").arg(whole / 3600).arg((whole % 3600) / 60, 2, 10, QLatin1Char('0'));
}

// The time left assumes the average rate so far: 50 of 200 frames in 10 s is 5.0 frames/s, so 150
// more take 30 s. With no frame done or no time passed there is no rate to divide by.
QString progressText(int done, std::optional<int> total, double seconds) {
    QString text = total ? QStringLiteral("%1/%2").arg(done).arg(framesText(*total)) : framesText(done);
    if (done > 0 && seconds > 0.0) {
        const double rate = done / seconds;
        text += QStringLiteral(", %1 frames/s").arg(rate, 0, 'f', rate < 100 ? 1 : 0);
        if (total && *total > done) {
            text += QStringLiteral(", %1 left").arg(durationText((*total - done) / rate));
        }
    }
    return text;
}

ProgressLine::ProgressLine(ProgressMode mode, std::optional<int> total, Write write, Clock clock)
    : mode_(mode), total_(total), write_(std::move(write)), clock_(std::move(clock)) {
    if (!write_) {
        write_ = [](const QByteArray& text) {
            std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
            std::fflush(stderr);
        };
    }
    if (!clock_) {
        clock_ = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    }
    // Read only now, once clock_ is sure to be callable; the first line waits a full interval.
    start_ = clock_();
    shown_ = start_;
}

void ProgressLine::advance(int done) {
    if (mode_ == ProgressMode::Off) {
        return;
    }
    const double interval = mode_ == ProgressMode::InPlace ? kInPlaceInterval : kPeriodicInterval;
    if (clock_() - shown_ >= interval) {
        show(done, false);
    }
}

void ProgressLine::finish(int done) {
    if (mode_ != ProgressMode::Off) {
        show(done, true);
    }
}

void ProgressLine::makeRoom() {
    if (mode_ == ProgressMode::InPlace && onScreen_) {
        write_("\r\x1b[K");
        onScreen_ = false;
        // Puts the last showing at least 5 s back, beyond the 0.1 s interval, so the next
        // advance() redraws at once.
        shown_ = start_ - kPeriodicInterval;
    }
}

void ProgressLine::show(int done, bool last) {
    const double now = clock_();
    shown_ = now;
    QString line = progressText(done, total_, now - start_);
    if (last) {
        line += QStringLiteral(", done in %1").arg(durationText(now - start_));
    }
    const QByteArray text = line.toUtf8();
    if (mode_ == ProgressMode::InPlace) {
        // Back to the line's start, the new text, the rest of the old one erased.
        write_("\r" + text + "\x1b[K" + (last ? "\n" : ""));
        // A finished line has its newline and must stay, so makeRoom() no longer erases it.
        onScreen_ = !last;
    } else {
        write_(text + "\n");
    }
}

}  // namespace calicenter::cli

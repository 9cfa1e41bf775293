#pragma once

#include <QString>

namespace calicenter::cli {

// SIGINT and SIGTERM while a batch runs. A run that is stopped must keep what
// it measured, so neither ends the process: the first asks the batch to
// stop, a second one to end at once. The handlers are the process's while an
// object lives (one at a time); the previous ones come back after it.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // How many have come, and the first one's number (0 for none).
    int count() const;
    int first() const;
    // Seconds on the steady clock since the first came; 0 before.
    double secondsSinceFirst() const;

    // "SIGINT", "SIGTERM".
    static QString name(int signal);
};

}  // namespace calicenter::cli

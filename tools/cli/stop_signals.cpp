#include "cli/stop_signals.h"

#include <atomic>
#include <chrono>
#include <csignal>

#ifndef _WIN32
#include <time.h>
#endif

namespace calicenter::cli {

namespace {

// Written by the handler, so lock-free atomics only.
std::atomic<int> received{0};
std::atomic<int> firstSignal{0};
std::atomic<long long> firstAtNs{0};

long long steadyNanoseconds() {
#ifdef _WIN32
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#else
    // clock_gettime may be called from a signal handler; the C++ clocks are
    // not promised to be.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
#endif
}

extern "C" void onStopSignal(int signal) {
    int none = 0;
    if (firstSignal.compare_exchange_strong(none, signal)) {
        firstAtNs.store(steadyNanoseconds());
    }
    received.fetch_add(1);
#ifdef _WIN32
    std::signal(signal, onStopSignal);  // Windows resets the handler on each signal
#endif
}

#ifdef _WIN32
using Handler = void (*)(int);
Handler previousInt = SIG_DFL;
Handler previousTerm = SIG_DFL;
#else
struct sigaction previousInt {};
struct sigaction previousTerm {};
#endif

}  // namespace

StopSignals::StopSignals() {
    received.store(0);
    firstSignal.store(0);
    firstAtNs.store(0);
#ifdef _WIN32
    previousInt = std::signal(SIGINT, onStopSignal);
    previousTerm = std::signal(SIGTERM, onStopSignal);
#else
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Calls the signal interrupts are restarted: a read or a write cut short
    // by Ctrl-C would otherwise count as a failed output.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
#endif
}

StopSignals::~StopSignals() {
#ifdef _WIN32
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
#else
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
#endif
}

int StopSignals::count() const { return received.load(); }

int StopSignals::first() const { return firstSignal.load(); }

double StopSignals::secondsSinceFirst() const {
    const long long at = firstAtNs.load();
    return at == 0 ? 0.0 : (steadyNanoseconds() - at) * 1e-9;
}

QString StopSignals::name(int signal) {
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

}  // namespace calicenter::cli

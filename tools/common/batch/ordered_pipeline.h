#pragma once

// Items read on one thread, worked on by several, handed on in the order they
// were read, with a bound on how many are held at once.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace calicenter {

// What a run is asked from outside while it goes (a signal, a time limit).
enum class StopRequest {
    None,
    // Read nothing more; what was read is worked on and handed on.
    Drain,
    // Hand nothing more on and return at once, leaving the threads to end by
    // themselves (a worker may be deep in a call that cannot be cut short).
    Abandon,
};

struct PipelineLimits {
    int workers = 1;
    // Items taken from the source and not yet handed to the sink, counting the
    // one being read and the one being handed on; at least 1.
    int inFlight = 2;
};

struct PipelineStop {
    // Asked every few tens of milliseconds, from any of the run's threads.
    // Once answered, a Drain stays a Drain and an Abandon an Abandon.
    std::function<StopRequest()> request;
    // Set by the run: it was abandoned, and its threads may still be running.
    bool abandoned = false;
};

namespace pipeline_detail {

template <class Item, class Result>
class OrderedRun {
public:
    OrderedRun(int inFlight, std::function<StopRequest()> stopRequest, int threads)
        : inFlight_(std::max(1, inFlight)), stopRequest_(std::move(stopRequest)), running_(threads) {}

    void read(const std::function<std::optional<Item>()>& source) {
        try {
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    waitUntil(lock, [&] { return stopping_ || draining_ || taken_ - handedOn_ < inFlight_; });
                    if (stopping_ || draining_) {
                        return;
                    }
                }
                std::optional<Item> item = source();
                std::lock_guard<std::mutex> lock(mutex_);
                // An item read after the run began to drain is not worked on.
                if (!item || draining_) {
                    sourceDone_ = true;
                    changed_.notify_all();
                    return;
                }
                waiting_.emplace_back(taken_++, std::move(*item));
                changed_.notify_all();
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }

    void work(const std::function<std::function<Result(Item&)>()>& makeWorker) {
        try {
            const std::function<Result(Item&)> worker = makeWorker();
            for (;;) {
                std::optional<std::pair<int, Item>> job;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    waitUntil(lock, [&] { return stopping_ || !waiting_.empty() || sourceDone_ || draining_; });
                    if (stopping_ || waiting_.empty()) {
                        return;
                    }
                    job.emplace(std::move(waiting_.front()));
                    waiting_.pop_front();
                }
                const int number = job->first;
                Result result = worker(job->second);
                // The item (a decoded frame, say) goes before its result is
                // seen, so that the bound holds.
                job.reset();
                std::lock_guard<std::mutex> lock(mutex_);
                finished_.emplace(number, std::move(result));
                changed_.notify_all();
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }

    int handOn(const std::function<bool(Result&)>& sink) {
        for (;;) {
            std::optional<Result> next;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                waitUntil(lock, [&] {
                    return failure_ || abandoned_ || finished_.count(handedOn_) > 0 ||
                           ((sourceDone_ || draining_) && handedOn_ == taken_);
                });
                const auto found = finished_.find(handedOn_);
                if (failure_ || abandoned_ || found == finished_.end()) {
                    break;
                }
                next.emplace(std::move(found->second));
                finished_.erase(found);
            }
            bool more = false;
            try {
                more = sink(*next);
            } catch (...) {
                fail(std::current_exception());
                break;
            }
            next.reset();
            std::lock_guard<std::mutex> lock(mutex_);
            ++handedOn_;
            changed_.notify_all();
            if (!more) {
                stopping_ = true;
                break;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        return handedOn_;
    }

    // A thread of the run has ended.
    void threadEnded() {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        changed_.notify_all();
    }

    // Waits for every thread to end; false when the run was abandoned first.
    bool waitForThreads() {
        std::unique_lock<std::mutex> lock(mutex_);
        waitUntil(lock, [&] { return running_ == 0 || abandoned_; });
        return running_ == 0;
    }

    bool abandoned() {
        std::lock_guard<std::mutex> lock(mutex_);
        return abandoned_;
    }

    void rethrowFailure() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    // Waits for `done`, asking for stop requests meanwhile when there is
    // someone to ask.
    template <class Done>
    void waitUntil(std::unique_lock<std::mutex>& lock, Done done) {
        for (;;) {
            if (stopRequest_ && !abandoned_) {
                const StopRequest request = stopRequest_();
                if (request != StopRequest::None && !draining_) {
                    draining_ = true;
                    changed_.notify_all();
                }
                if (request == StopRequest::Abandon) {
                    abandoned_ = true;
                    stopping_ = true;
                    changed_.notify_all();
                }
            }
            if (done()) {
                return;
            }
            if (stopRequest_) {
                changed_.wait_for(lock, std::chrono::milliseconds(20));
            } else {
                changed_.wait(lock);
            }
        }
    }

    void fail(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) {
            failure_ = error;
        }
        stopping_ = true;
        changed_.notify_all();
    }

    const int inFlight_;
    const std::function<StopRequest()> stopRequest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<int, Item>> waiting_;
    std::map<int, Result> finished_;
    int taken_ = 0;
    int handedOn_ = 0;
    bool sourceDone_ = false;
    bool stopping_ = false;
    bool draining_ = false;
    bool abandoned_ = false;
    int running_;
    std::exception_ptr failure_;
};

}  // namespace pipeline_detail

// Takes items from `source` on one reader thread, runs each through a worker
// on one of `limits.workers` threads and hands the results to `sink` on the
// calling thread, in the order the source gave the items. At most
// `limits.inFlight` items are held at once, however many the source has.
//
// `source` answers the next item, or nothing at the end. `makeWorker` is
// called once on each worker thread before its first item and answers the
// function that does the work there, so state that must not be shared between
// threads (one algorithm object each) lives in it. `sink` answers false to
// stop: nothing more is read and what is in flight is dropped. An exception
// from any of the three stops the run and is rethrown here, after every
// thread has ended. Answers how many results the sink was handed.
//
// `stop`, when given, may drain the run or abandon it (see StopRequest). An
// abandoned run returns without waiting for its threads: they hold the run's
// state and copies of the three functions, and whatever those refer to must
// outlive them (a process that abandons a run ends without unwinding).
template <class Item, class Result>
int runInOrder(const PipelineLimits& limits, const std::function<std::optional<Item>()>& source,
               const std::function<std::function<Result(Item&)>()>& makeWorker,
               const std::function<bool(Result&)>& sink, PipelineStop* stop = nullptr) {
    const int workers = std::max(1, limits.workers);
    auto run = std::make_shared<pipeline_detail::OrderedRun<Item, Result>>(
        limits.inFlight, stop != nullptr ? stop->request : std::function<StopRequest()>(), workers + 1);
    std::vector<std::thread> threads;
    threads.emplace_back([run, source] {
        run->read(source);
        run->threadEnded();
    });
    for (int i = 0; i < workers; ++i) {
        threads.emplace_back([run, makeWorker] {
            run->work(makeWorker);
            run->threadEnded();
        });
    }
    const int handedOn = run->handOn(sink);
    const bool ended = run->waitForThreads();
    for (std::thread& thread : threads) {
        if (ended) {
            thread.join();
        } else {
            thread.detach();
        }
    }
    if (stop != nullptr) {
        stop->abandoned = !ended;
    }
    run->rethrowFailure();
    return handedOn;
}

}  // namespace calicenter

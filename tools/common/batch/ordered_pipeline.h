#pragma once

// Items read on one thread, worked on by several, handed on in the order they
// were read, with a bound on how many are held at once.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace calicenter {

struct PipelineLimits {
    int workers = 1;
    // Items taken from the source and not yet handed to the sink, counting the
    // one being read and the one being handed on; at least 1.
    int inFlight = 2;
};

namespace pipeline_detail {

template <class Item, class Result>
class OrderedRun {
public:
    explicit OrderedRun(int inFlight) : inFlight_(std::max(1, inFlight)) {}

    void read(const std::function<std::optional<Item>()>& source) {
        try {
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [&] { return stopping_ || taken_ - handedOn_ < inFlight_; });
                    if (stopping_) {
                        return;
                    }
                }
                std::optional<Item> item = source();
                std::lock_guard<std::mutex> lock(mutex_);
                if (!item) {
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
                    changed_.wait(lock, [&] { return stopping_ || !waiting_.empty() || sourceDone_; });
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
                changed_.wait(lock, [&] {
                    return failure_ || finished_.count(handedOn_) > 0 || (sourceDone_ && handedOn_ == taken_);
                });
                const auto found = finished_.find(handedOn_);
                if (failure_ || found == finished_.end()) {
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

    void rethrowFailure() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    void fail(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) {
            failure_ = error;
        }
        stopping_ = true;
        changed_.notify_all();
    }

    const int inFlight_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<int, Item>> waiting_;
    std::map<int, Result> finished_;
    int taken_ = 0;
    int handedOn_ = 0;
    bool sourceDone_ = false;
    bool stopping_ = false;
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
template <class Item, class Result>
int runInOrder(const PipelineLimits& limits, const std::function<std::optional<Item>()>& source,
               const std::function<std::function<Result(Item&)>()>& makeWorker,
               const std::function<bool(Result&)>& sink) {
    pipeline_detail::OrderedRun<Item, Result> run(limits.inFlight);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { run.read(source); });
    for (int i = 0; i < std::max(1, limits.workers); ++i) {
        threads.emplace_back([&] { run.work(makeWorker); });
    }
    const int handedOn = run.handOn(sink);
    for (std::thread& thread : threads) {
        thread.join();
    }
    run.rethrowFailure();
    return handedOn;
}

}  // namespace calicenter

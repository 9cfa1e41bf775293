/*
 * Drives runInOrder with numbered items from a small in-memory source and checks what the caller
 * can observe, for 1, 3 and 8 workers. A source lambda yields items until it returns nullopt, a
 * factory builds the function each worker applies, and a sink receives the results and says
 * whether to go on. Items can carry a counter that moves from item to result, which is how the
 * tests measure how many are held at once. The later tests end a run early: by the sink, by an
 * exception, by a drain or by abandoning it.
 */
#include "common/batch/ordered_pipeline.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <thread>

using namespace calicenter;

namespace {

using testing::ElementsAreArray;

// Work that takes longer for some items than for others, so that the
// workers finish out of order.
void uneven(int item) { std::this_thread::sleep_for(std::chrono::microseconds((item * 7919) % 13 * 150)); }

// Counts the items alive, as a frame held in memory would be.
struct Held {
    explicit Held(std::atomic<int>& live, std::atomic<int>& peak) : live_(&live) {
        const int now = ++live;
        int seen = peak.load();
        // A failed exchange reloads seen, so the loop retries only while this count is still the
        // higher one. With now at 5 and seen at 3, if another thread stores 6 first, seen becomes
        // 6 and the loop ends without lowering the peak.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    ~Held() {
        // Null after a move, so one construction is matched by one decrement however often the
        // object was passed on.
        if (live_) {
            --*live_;
        }
    }
    Held(Held&& other) noexcept : live_(std::exchange(other.live_, nullptr)) {}
    // Assigning over a live object would have to give up its count first; with this deleted and
    // copying suppressed by the move constructor, a count changes hands only by construction.
    Held& operator=(Held&&) = delete;

private:
    std::atomic<int>* live_;
};

// held stays null unless the source was given counters.
struct Item {
    int number;
    std::unique_ptr<Held> held;
};

// held is taken over from the item where a test counts, so the item still counts as alive while
// its result waits for the sink.
struct Result {
    int number;
    std::thread::id worker;
    std::unique_ptr<Held> held;
};

// Yields items 0 to count - 1, then nullopt on every further call. Copies of the returned function
// share one position through the shared pointer, which is not synchronised, so calls must not
// overlap. Passing live requires passing peak too, as both are dereferenced.
std::function<std::optional<Item>()> countTo(int count, std::atomic<int>* live = nullptr,
                                             std::atomic<int>* peak = nullptr) {
    auto next = std::make_shared<int>(0);
    return [=]() -> std::optional<Item> {
        if (*next == count) {
            return std::nullopt;
        }
        Item item{(*next)++, nullptr};
        if (live) {
            item.held = std::make_unique<Held>(*live, *peak);
        }
        return item;
    };
}

// The parameter is the number of workers.
class OrderedPipeline : public testing::TestWithParam<int> {};

TEST_P(OrderedPipeline, HandsResultsOnInTheSourcesOrder) {
    const int workers = GetParam();
    std::vector<int> seen;
    std::atomic<int> made{0};
    const int handedOn = runInOrder<Item, Result>(
        {workers, 2 * workers}, countTo(200),
        [&] {
            ++made;
            return [](Item& item) {
                uneven(item.number);
                return Result{item.number, std::this_thread::get_id(), nullptr};
            };
        },
        [&](Result& result) {
            seen.push_back(result.number);
            return true;
        });
    // Uneven work makes later items overtake earlier ones when there are several workers, so an
    // exact 0 to 199 shows that the order was restored.
    std::vector<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_THAT(seen, ElementsAreArray(expected));
    EXPECT_EQ(handedOn, 200);
    // The factory runs once per worker, not once per item.
    EXPECT_EQ(made.load(), workers);
}

TEST_P(OrderedPipeline, HoldsNoMoreItemsThanTheBound) {
    const int workers = GetParam();
    for (const bool slowSink : {false, true}) {
        SCOPED_TRACE(slowSink ? "slow sink" : "fast sink");
        std::atomic<int> live{0};
        std::atomic<int> peak{0};
        // Just one item more than there are workers, so finished results waiting for their turn
        // soon use up the allowance.
        const PipelineLimits limits{workers, workers + 1};
        runInOrder<Item, Result>(
            limits, countTo(120, &live, &peak),
            [] {
                return [](Item& item) {
                    uneven(item.number);
                    return Result{item.number, std::this_thread::get_id(), std::move(item.held)};
                };
            },
            [&](Result&) {
                // A slow sink lets finished results pile up behind it; they must count against the
                // bound as well.
                if (slowSink) {
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
                return true;
            });
        EXPECT_LE(peak.load(), limits.inFlight);
        // Nothing may outlive the run, neither items nor results.
        EXPECT_EQ(live.load(), 0);
    }
}

TEST_P(OrderedPipeline, EachWorkerKeepsItsStateOnItsThread) {
    const int workers = GetParam();
    std::atomic<int> strays{0};
    runInOrder<Item, Result>(
        {workers, 2 * workers}, countTo(100),
        [&] {
            // Taken inside the factory, so the check below holds only if the factory runs on the
            // same thread that later calls the function it returned.
            const std::thread::id home = std::this_thread::get_id();
            auto calls = std::make_shared<int>(0);  // unshared: no lock
            return [&strays, home, calls](Item& item) {
                ++*calls;
                if (std::this_thread::get_id() != home) {
                    ++strays;
                }
                uneven(item.number);
                return Result{item.number, home, nullptr};
            };
        },
        [](Result&) { return true; });
    EXPECT_EQ(strays.load(), 0);
}

TEST_P(OrderedPipeline, StopsWhenTheSinkSaysSo) {
    const int workers = GetParam();
    std::atomic<int> read{0};
    auto source = countTo(1000);
    std::vector<int> seen;
    const PipelineLimits limits{workers, 2 * workers};
    const int handedOn = runInOrder<Item, Result>(
        limits,
        [&] {
            ++read;
            return source();
        },
        [] { return [](Item& item) { return Result{item.number, {}, nullptr}; }; },
        [&](Result& result) {
            seen.push_back(result.number);
            // The result that returns false has itself been handed on: 0 to 4 continue, 5 stops,
            // which makes six.
            return result.number < 5;
        });
    EXPECT_THAT(seen, ElementsAreArray({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(handedOn, 6);
    // Whatever was read is either one of the six handed on or still in flight. With 3 workers the
    // limit is 6, so at most 12 reads.
    EXPECT_LE(read.load(), 6 + limits.inFlight);
}

TEST_P(OrderedPipeline, AnExceptionAnywhereReachesTheCaller) {
    const int workers = GetParam();
    const auto plainWorker = [] { return [](Item& item) { return Result{item.number, {}, nullptr}; }; };
    const auto keepGoing = [](Result&) { return true; };
    auto failingSource = countTo(1000);
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // argument. The four runs throw in turn from the source, a worker, the sink and the factory.
    EXPECT_THROW((runInOrder<Item, Result>(
                     {workers, 4},
                     [&] {
                         std::optional<Item> item = failingSource();
                         if (item->number == 10) {
                             throw std::runtime_error("source");
                         }
                         return item;
                     },
                     plainWorker, keepGoing)),
                 std::runtime_error);
    EXPECT_THROW((runInOrder<Item, Result>(
                     {workers, 4}, countTo(1000),
                     [] {
                         return [](Item& item) {
                             if (item.number == 7) {
                                 throw std::runtime_error("worker");
                             }
                             return Result{item.number, {}, nullptr};
                         };
                     },
                     keepGoing)),
                 std::runtime_error);
    EXPECT_THROW((runInOrder<Item, Result>({workers, 4}, countTo(1000), plainWorker,
                                           [](Result& result) {
                                               if (result.number == 3) {
                                                   throw std::runtime_error("sink");
                                               }
                                               return true;
                                           })),
                 std::runtime_error);
    // The factory's return type is spelled out because its body only throws, and would otherwise
    // be deduced as void.
    EXPECT_THROW((runInOrder<Item, Result>(
                     {workers, 4}, countTo(1000),
                     []() -> std::function<Result(Item&)> { throw std::runtime_error("no worker"); }, keepGoing)),
                 std::runtime_error);
}

TEST_P(OrderedPipeline, AnEmptySourceGivesNothing) {
    const int handedOn = runInOrder<Item, Result>(
        {GetParam(), 2}, countTo(0), [] { return [](Item& item) { return Result{item.number, {}, nullptr}; }; },
        [](Result&) {
            ADD_FAILURE() << "nothing to hand on";
            return true;
        });
    EXPECT_EQ(handedOn, 0);
}

// A drain (a first Ctrl-C) reads nothing more and hands on, in order, every
// item that was read: none is lost.
TEST_P(OrderedPipeline, ADrainHandsOnEverythingReadAndReadsNoMore) {
    const int workers = GetParam();
    std::atomic<int> read{0};
    std::atomic<bool> draining{false};
    auto source = countTo(1000);
    std::vector<int> seen;
    PipelineStop stop;
    // Reads an atomic, since the flag is set in the sink and the request may be polled from
    // another thread.
    stop.request = [&] { return draining ? StopRequest::Drain : StopRequest::None; };
    const int handedOn = runInOrder<Item, Result>(
        {workers, 2 * workers},
        [&] {
            std::optional<Item> item = source();
            ++read;
            return item;
        },
        [] {
            return [](Item& item) {
                uneven(item.number);
                return Result{item.number, {}, nullptr};
            };
        },
        [&](Result& result) {
            seen.push_back(result.number);
            // Keeps the flag set once result 4 has passed; comparing the number alone would cancel
            // the drain again at result 5.
            draining = draining || result.number == 4;
            return true;
        },
        &stop);
    EXPECT_FALSE(stop.abandoned);
    EXPECT_EQ(handedOn, static_cast<int>(seen.size()));
    // Results 0 to 4 were handed on before the drain could begin.
    EXPECT_GE(handedOn, 5);
    EXPECT_LT(handedOn, 1000);
    std::vector<int> expected(seen.size());
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_THAT(seen, ElementsAreArray(expected));
    // What the reader took after the drain began is not worked on.
    EXPECT_LE(handedOn, read.load());
}

// An abandoned run (a second Ctrl-C) returns at once, though a worker is
// stuck in its item; its threads end by themselves later.
TEST_P(OrderedPipeline, AnAbandonedRunDoesNotWaitForAStuckWorker) {
    const int workers = GetParam();
    // These flags are shared pointers captured by value because the stuck worker's thread outlives
    // the call, and references to this test's locals could dangle.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<int>>(0);
    // Asked for by the worker that is about to be stuck, so that it surely is.
    auto abandon = std::make_shared<std::atomic<bool>>(false);
    PipelineStop stop;
    stop.request = [abandon] { return *abandon ? StopRequest::Abandon : StopRequest::None; };
    std::vector<int> seen;
    // The stuck worker leaves its loop only after release is set below, so a run that waited for
    // it would never return.
    runInOrder<Item, Result>(
        {workers, 2 * workers}, countTo(50),
        [release, ended, abandon] {
            return [release, ended, abandon](Item& item) {
                if (item.number == 3) {
                    *abandon = true;
                    while (!*release) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    ++*ended;
                }
                return Result{item.number, {}, nullptr};
            };
        },
        [&](Result& result) {
            seen.push_back(result.number);
            return true;
        },
        &stop);
    EXPECT_TRUE(stop.abandoned);
    // Item 3 gives no result while it is stuck, so order allows at most 0, 1 and 2 through; fewer
    // is fine, as the abandoning may come first.
    EXPECT_LE(seen.size(), 3u) << "nothing after the stuck item";
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], static_cast<int>(i));
    }
    EXPECT_EQ(ended->load(), 0) << "the stuck worker was not waited for";
    *release = true;
    // Gives the released worker at least five seconds to finish, and stops waiting as soon as it
    // has.
    for (int i = 0; i < 5000 && ended->load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ended->load(), 1);
}

// One worker is the case without overtaking. The generator names the cases, for example 3_workers,
// using only letters, digits and underscores as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Workers, OrderedPipeline, testing::Values(1, 3, 8),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_workers";
                         });

}  // namespace

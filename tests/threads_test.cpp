// Run as a process of its own, so that the first registrations of the value
// types race between the threads.

#include "calicenter/metatypes.h"
#include "host_services.h"
#include "support/log_capture.h"
#include "support/module_fixture.h"

#include <QImage>
#include <QPointF>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kFramesPerThread = 12;

struct Outputs {
    QPointF center;
    QImage image;
    cv::Mat templ;
};

// Each thread calibrates its own circle on its own frame.
struct Job {
    cv::Mat frame;
    float x, y, r;
};

// Seeding the generator with index + 1 makes a job repeatable and gives each index noise of its
// own. Index 2, for example, puts its circle at (114.5, 96.25) with radius 22.
Job makeJob(int index) {
    Job job;
    job.frame = cv::Mat(240, 320, CV_8UC3);
    cv::RNG(static_cast<uint64_t>(index) + 1).fill(job.frame, cv::RNG::UNIFORM, 0, 256);
    job.x = 100.5f + 7 * index;
    job.y = 90.25f + 3 * index;
    job.r = 20.0f + index;
    return job;
}

// Returns false, with out untouched, when the run fails. An output missing from the store does not
// fail here: it reads as a default value and can only show up in the comparison.
bool runJob(IAlgo& algo, const Job& job, Outputs& out) {
    HB_DETECTOR_ROI_DATA record;
    record.regions = {{ShapeEntry{kCircleKind, {job.x, job.y, job.r}}}};
    record.roiMat = job.frame;
    host::FrameSource frames;
    frames.record.frameImage = job.frame;
    host::ValueStore store;
    store.values.insert(QStringLiteral("ROI"), QVariant::fromValue(record));
    if (!algo.run(&frames, &store)) {
        return false;
    }
    out.center = store.values.value(QStringLiteral("center")).toPointF();
    out.image = store.values.value(QStringLiteral("image")).value<QImage>();
    out.templ = store.values.value(QStringLiteral("centerRoi")).value<cv::Mat>();
    return true;
}

using ConcurrentRuns = ModuleTest;

TEST_F(ConcurrentRuns, EveryThreadMatchesASingleThreadedRun) {
    LogSilencer quiet;
    std::vector<Job> jobs;
    for (int i = 0; i < kThreads; ++i) {
        jobs.push_back(makeJob(i));
    }
    std::promise<void> start;
    const std::shared_future<void> go = start.get_future().share();
    // Both result vectors get their full size before any thread starts, so each thread writes only
    // to its own elements and needs no lock.
    std::vector<std::vector<Outputs>> results(kThreads, std::vector<Outputs>(kFramesPerThread));
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the joins.
        threads.emplace_back([&, t] {
            AlgoPtr algo = newAlgo();
            // Every thread makes its instance first and then waits here, so that the runs start
            // close together.
            go.wait();
            for (int f = 0; f < kFramesPerThread; ++f) {
                if (!runJob(*algo, jobs[t], results[t][f])) {
                    ++failures[t];
                }
            }
        });
    }
    start.set_value();
    for (std::thread& thread : threads) {
        thread.join();
    }

    // The reference runs come after the joins: run earlier, they would register the value types
    // before the threads could race for it.
    AlgoPtr algo = newAlgo();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(testing::Message() << "thread " << t);
        EXPECT_EQ(failures[t], 0);
        Outputs expected;
        ASSERT_TRUE(runJob(*algo, jobs[t], expected));
        for (const Outputs& got : results[t]) {
            EXPECT_EQ(got.center, expected.center);
            EXPECT_EQ(got.image, expected.image);
            // The sizes must agree before cv::norm may compare the matrices; a largest difference
            // of 0 then means equal elements.
            ASSERT_EQ(got.templ.size(), expected.templ.size());
            EXPECT_EQ(cv::norm(got.templ, expected.templ, cv::NORM_INF), 0);
        }
    }
}

}  // namespace

/*
 * Checks that a log collector takes the Qt messages of the thread it was made on and that
 * collectors nest by scope. A collector gathers from its construction until it goes out of scope,
 * so the tests read entries() while it is still alive and compare the lines as "level: text".
 */
#include "common/run/log_collector.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace calicenter;

namespace {

QStringList texts(const std::vector<LogEntry>& entries) {
    QStringList list;
    for (const LogEntry& entry : entries) {
        list << LogCollector::levelName(entry.level) + ": " + entry.text;
    }
    return list;
}

// Runs in several threads at once each get their own lines, as the batch
// runs of many frames need.
TEST(LogCollector, EachThreadCollectsItsOwnLines) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<QStringList> collected(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread makes its own collector, so eight of them are open at the same time. The
        // vector is sized beforehand and a thread writes its own slot alone, so no lock is needed.
        threads.emplace_back([t, &collected] {
            const LogCollector collector(false);
            for (int i = 0; i < kLines; ++i) {
                if (i % 2 == 0) {
                    qDebug("thread %d line %d", t, i);
                } else {
                    qWarning("thread %d line %d", t, i);
                }
            }
            collected[t] = texts(collector.entries());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        // A missing or foreign line shows in the count first, and the assertion stops before the
        // loop can index past the end.
        ASSERT_EQ(collected[t].size(), kLines);
        for (int i = 0; i < kLines; ++i) {
            EXPECT_EQ(collected[t][i], QStringLiteral("%1: thread %2 line %3")
                                           .arg(i % 2 == 0 ? "debug" : "warning")
                                           .arg(t)
                                           .arg(i));
        }
    }
}

TEST(LogCollector, InnermostCollectsAndOuterResumes) {
    const LogCollector outer(false);
    qDebug("first");
    {
        const LogCollector inner(false);
        qWarning("second");
        EXPECT_EQ(texts(inner.entries()), QStringList{"warning: second"});
    }
    // The inner collector's scope has ended, so the outer one takes lines again; "second" stays
    // with the inner one.
    qDebug("third");
    EXPECT_EQ(texts(outer.entries()), QStringList({"debug: first", "debug: third"}));
}

}  // namespace

// --find over many frames keeps to one circle: each frame takes the proposal
// that continues the previous frame's, in frame order.

#include "support/cli_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <set>

namespace {

using testing::HasSubstr;

// Three alike coins a little apart, the whole frame shifted by a few tenths
// of a pixel and each coin's brightness changed a little from frame to
// frame, so that which one scores best is left to chance. `without` leaves
// one coin out.
cv::Mat coins(int k, int without = -1) {
    cv::Mat frame(120, 320, CV_8UC3, cv::Scalar(40, 40, 40));
    const double dx = 0.8 * std::sin(1.3 * k), dy = 0.6 * std::cos(0.7 * k);
    for (int c = 0; c < 3; ++c) {
        if (c == without) {
            continue;
        }
        const int level = 190 + static_cast<int>(20 * std::sin(2.1 * k + c));
        const cv::Point centre(cvRound((60 + 100 * c + dx) * 256), cvRound((60 + dy) * 256));
        cv::circle(frame, centre, 30 * 256, cv::Scalar(level, level, level), cv::FILLED, cv::LINE_AA, 8);
    }
    return frame;
}

class Follow : public Cli {
protected:
    QStringList frames(int count, int missingAt = -1, int missingCoin = -1) {
        EXPECT_TRUE(QDir(dir_.path()).mkpath("in"));
        QStringList paths;
        for (int k = 0; k < count; ++k) {
            paths << writeImage(QStringLiteral("in/f%1.png").arg(k), coins(k, k == missingAt ? missingCoin : -1));
        }
        return paths;
    }

    static std::vector<QJsonObject> lines(const QByteArray& out) {
        std::vector<QJsonObject> parsed;
        for (const QByteArray& line : out.split('\n')) {
            if (!line.isEmpty()) {
                parsed.push_back(QJsonDocument::fromJson(line).object());
            }
        }
        return parsed;
    }
};

// 40 shifted copies of one photo of coins used to settle on different coins,
// which made a spread of a hundred pixels. Each frame now keeps the coin the
// first took (the one nearest --circle), whatever the number of jobs.
TEST_F(Follow, FindKeepsToTheCircleTheFirstFrameTook) {
    const QStringList files = frames(12);
    const QStringList common{"--find", "--circle", "260,60,30", "--max-circles", "3"};
    const CliResult one = run(common + QStringList{"--jobs", "1"} + files);
    const CliResult many = run(common + QStringList{"--jobs", "6"} + files);
    ASSERT_EQ(one.exitCode, 0) << one.err.toStdString();
    EXPECT_EQ(one.out.toStdString(), many.out.toStdString()) << "the choices never depend on the jobs";
    const std::vector<QJsonObject> parsed = lines(one.out);
    ASSERT_EQ(parsed.size(), 13u);
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        const QJsonObject refined = parsed[k].value("refined").toObject();
        EXPECT_NEAR(refined.value("x").toDouble(), 260 + 0.8 * std::sin(1.3 * k), 0.5);
        EXPECT_EQ(parsed[k].value("found").toArray().size(), 3) << "--max-circles";
        EXPECT_FALSE(parsed[k].contains("followed")) << "only a frame that cannot follow says so";
    }
    const QJsonObject summary = parsed.back().value("summary").toObject();
    EXPECT_LT(summary.value("refined").toObject().value("radius95").toDouble(), 1.5);
    EXPECT_EQ(summary.value("notFollowed").toInt(), 0);

    // Each frame's own best, as before: the coins take turns.
    const CliResult alone = run(QStringList{"--find", "--no-follow", "--max-circles", "3"} + files);
    ASSERT_EQ(alone.exitCode, 0) << alone.err.toStdString();
    std::set<int> coins;
    for (const QJsonObject& line : lines(alone.out)) {
        if (line.contains("refined")) {
            coins.insert(static_cast<int>(std::lround(line.value("refined").toObject().value("x").toDouble() / 100)));
        }
    }
    EXPECT_GT(coins.size(), 1u);
}

// A frame without the coin being followed is not given another one: it has
// "followed": false, no mark and status 4, it is counted and said, and the
// next frame follows the coin again.
TEST_F(Follow, AFrameThatCannotFollowIsSaidAndCounted) {
    const QStringList files = frames(6, 3, 0);
    const CliResult result = run(QStringList{"--find", "--circle", "60,60,30", "--jobs", "3"} + files);
    EXPECT_EQ(result.exitCode, 4) << result.err.toStdString();
    const std::vector<QJsonObject> parsed = lines(result.out);
    ASSERT_EQ(parsed.size(), 7u);
    EXPECT_FALSE(parsed[3].value("followed").toBool(true));
    EXPECT_FALSE(parsed[3].contains("ok")) << "the module does not run without a mark";
    EXPECT_THAT(parsed[3].value("refineError").toString().toStdString(),
                HasSubstr("no proposal continues the circle of frame 2"));
    EXPECT_FALSE(parsed[4].contains("followed"));
    EXPECT_NEAR(parsed[4].value("refined").toObject().value("x").toDouble(), 60, 1.0);
    EXPECT_EQ(parsed.back().value("summary").toObject().value("notFollowed").toInt(), 1);
    EXPECT_THAT(result.err.toStdString(), HasSubstr("frame 3: no proposal continues the circle of frame 2"));
    EXPECT_THAT(result.err.toStdString(), HasSubstr("1 of 6 frames had no circle that continues"));
}

// --radius and --min-score narrow what --find proposes.
TEST_F(Follow, RadiusAndScoreBoundTheProposals) {
    const QStringList files = frames(1);
    const CliResult narrow = run(QStringList{"--find", "--radius", "5:20"} + files);
    EXPECT_EQ(narrow.exitCode, 4) << "no coin has a radius below 20 px";
    const CliResult strict = run(QStringList{"--find", "--min-score", "1"} + files);
    EXPECT_EQ(strict.exitCode, 4) << "no proposal scores 1";
    const CliResult bad = run(QStringList{"--find", "--radius", "20:5"} + files);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_THAT(bad.err.toStdString(), HasSubstr("--radius takes MIN:MAX"));
}

}  // namespace

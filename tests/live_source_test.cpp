// cali-center on live sources: a GStreamer pipeline and an MJPEG stream that
// ffmpeg feeds through a FIFO, as a network camera would send it.

#include "support/case_name.h"
#include "support/cli_process.h"
#ifndef _WIN32
#include "support/fifo_reader.h"
#endif

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <gmock/gmock.h>
#include <opencv2/videoio/registry.hpp>

#include <cmath>

namespace {

using testing::HasSubstr;

// A bright disk (radius 19 px) bouncing about the frame; sync=false hands
// frames on as fast as they are taken instead of at 30 a second.
QString ballPipeline(int frames, const char* sink = "appsink sync=false", const char* size = "width=320,height=240") {
    return QStringLiteral("videotestsrc pattern=ball num-buffers=%1 ! video/x-raw,%3 ! videoconvert ! %2")
        .arg(frames)
        .arg(QLatin1String(sink), QLatin1String(size));
}

struct Row {
    int index = 0;
    int frame = 0;
    bool found = false;
    double x = 0, y = 0, radius = 0;
};

std::vector<Row> csvRows(const QByteArray& table) {
    std::vector<Row> rows;
    QList<QByteArray> lines = table.split('\n');
    const QByteArray header = lines.takeFirst();
    EXPECT_THAT(header.toStdString(), testing::StartsWith("index,frame,ok,center_x,center_y,refined_found"));
    const int columns = header.count(',') + 1;
    for (const QByteArray& line : lines) {
        if (line.isEmpty()) {
            continue;
        }
        const QList<QByteArray> f = line.split(',');
        EXPECT_EQ(f.size(), columns) << line.toStdString();
        if (f.size() == columns) {
            rows.push_back({f[0].toInt(), f[1].toInt(), f[5] == "true", f[6].toDouble(), f[7].toDouble(),
                            f[8].toDouble()});
        }
    }
    return rows;
}

class Live : public Cli {
protected:
    void SetUp() override {
        Cli::SetUp();
        if (!cv::videoio_registry::hasBackend(cv::CAP_GSTREAMER)) {
            GTEST_SKIP() << "this OpenCV reads no GStreamer pipelines";
        }
    }
};

// The done-when of live sources: one CSV row per frame on standard output,
// the refined centre following the ball from frame to frame.
TEST_F(Live, BallPipelineStreamsOneRowAFrameThatFollowsTheBall) {
    // At 640 × 480: at 320 × 240 the measurement refused 4 of the first 300
    // frames of this disk at the top level on black (as clipped under uneven
    // light); it refuses none of them now, and none at 640 × 480.
    const CliResult result = run({"--video", ballPipeline(30, "appsink sync=false", "width=640,height=480"), "--find",
                                  "--csv", "-"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const std::vector<Row> rows = csvRows(result.out);
    ASSERT_EQ(rows.size(), 30u);
    double travelled = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].index, static_cast<int>(i));
        EXPECT_EQ(rows[i].frame, static_cast<int>(i));
        ASSERT_TRUE(rows[i].found);
        EXPECT_NEAR(rows[i].radius, 19.0, 0.5) << "the ball, not another edge";
        if (i > 0) {
            const double step = std::hypot(rows[i].x - rows[i - 1].x, rows[i].y - rows[i - 1].y);
            EXPECT_LT(step, 20.0) << "the same ball, a little further on";
            travelled += step;
        }
    }
    EXPECT_GT(travelled, 50.0) << "the ball moves";
    const QJsonObject summary =
        QJsonDocument::fromJson(result.errLines().value(0).toUtf8()).object().value("summary").toObject();
    EXPECT_EQ(summary.value("frames").toInt(), 30);
    EXPECT_EQ(summary.value("dropped").toInt(), 0);
    EXPECT_EQ(summary.value("lost").toInt(), 0);
    EXPECT_TRUE(summary.value("stopped").isNull());
}

// Each line of a live source says how late its result is; a file's never does.
TEST_F(Live, LinesOfALiveSourceSayTheirLatency) {
    const CliResult result = run({"--video", ballPipeline(5), "--circle", "160,120,19", "--jobs", "2"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 6);
    for (int i = 0; i < 5; ++i) {
        const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_GE(line.value("latency").toDouble(-1), 0.0) << lines[i].toStdString();
    }
}

// With --latest the frames that came while others were measured are dropped:
// "frame" counts every grab, so they show as gaps, and the summary counts them.
TEST_F(Live, LatestMeasuresTheNewestAndCountsTheDropped) {
    const int grabbed = 200;
    const CliResult result =
        run({"--video", ballPipeline(grabbed), "--circle", "160,120,19", "--latest", "--jobs", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    QList<QByteArray> lines = result.out.trimmed().split('\n');
    const QJsonObject summary = QJsonDocument::fromJson(lines.takeLast()).object().value("summary").toObject();
    int previous = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(line.value("index").toInt(), i);
        EXPECT_GT(line.value("frame").toInt(), previous);
        previous = line.value("frame").toInt();
    }
    EXPECT_EQ(previous, grabbed - 1) << "the last frame is always measured";
    EXPECT_EQ(summary.value("frames").toInt() + summary.value("dropped").toInt(), grabbed);
}

// A live source without an end stops after --duration with the normal status.
TEST_F(Live, DurationEndsASourceWithoutEnd) {
    const CliResult result = run({"--video",
                                  "videotestsrc pattern=ball is-live=true ! video/x-raw,width=160,height=120 ! "
                                  "videoconvert ! appsink",
                                  "--find", "--duration", "0.5"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object().value("summary").toObject();
    EXPECT_GT(summary.value("frames").toInt(), 0);
    EXPECT_TRUE(summary.value("stopped").isNull());
}

#ifndef _WIN32
// A network camera's MJPEG stream, played by ffmpeg into a FIFO: a disk that
// swings left and right, x = 160 + 40 sin(n / 8), is followed frame by frame.
TEST_F(Live, MjpegStreamThroughAFifoIsFollowed) {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty()) {
        GTEST_SKIP() << "no ffmpeg (scripts/deps.sh installs it)";
    }
    const QString fifo = path("camera.mjpeg");
    ASSERT_TRUE(makeFifo(fifo));
    const QString feed =
        QStringLiteral("'%1' -loglevel error -f lavfi -i \"color=c=black:s=320x240:r=25,format=gray,"
                       "geq=lum='if(lt(hypot(X-160-40*sin(N/8),Y-120),40),220,40)'\" -frames:v 30 -f mjpeg "
                       "-q:v 2 -y '%2' & \"$0\" \"$@\"; status=$?; wait; exit $status")
            .arg(ffmpeg, fifo);
    const CliResult result = run({"--video", fifo, "--find", "--csv", "-"}, {"/bin/bash", "-c", feed});
    ASSERT_LE(result.exitCode, 4) << result.err.toStdString();
    const std::vector<Row> rows = csvRows(result.out);
    ASSERT_EQ(rows.size(), 30u);
    int followed = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.frame);
        if (row.found) {
            ++followed;
            // geq's disk covers the pixels whose centres lie inside it.
            EXPECT_NEAR(row.x, 160 + 40 * std::sin(row.frame / 8.0), 0.5);
            EXPECT_NEAR(row.y, 120, 0.5);
        }
    }
    EXPECT_GE(followed, 27);
}
#endif

struct LiveRefusedCase {
    const char* what;
    QStringList arguments;
    const char* message;
};
CALICENTER_PRINT_CASE(LiveRefusedCase)

class LiveRefused : public Cli, public testing::WithParamInterface<LiveRefusedCase> {};

// Refused before the first frame: status 2 and one line.
TEST_P(LiveRefused, BeforeAnyFrame) {
    const LiveRefusedCase& c = GetParam();
    writeText("clip.mkv", "not a video");
    const CliResult result = run(c.arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    EXPECT_EQ(result.errLines().size(), 1) << result.err.toStdString();
    EXPECT_THAT(result.err.toStdString(), HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveRefused,
    testing::Values(
        LiveRefusedCase{"pipeline without appsink", {"--find", "--video", "videotestsrc ! fakesink"},
                        "a pipeline must end in appsink"},
        LiveRefusedCase{"no such camera device", {"--find", "--video", "/dev/video-none"}, "no such device"},
        LiveRefusedCase{"unknown backend", {"--find", "--video", "0", "--backend", "dshow"},
                        "--backend takes ffmpeg, gstreamer or v4l2"},
        LiveRefusedCase{"latest with a file", {"--find", "--video", "clip.mkv", "--latest"},
                        "--latest goes with a live source"},
        LiveRefusedCase{"duration not a number", {"--find", "--video", "0", "--duration", "soon"}, "--duration"},
        LiveRefusedCase{"latest without a video", {"--find", "--latest", "clip.mkv"}, "go with --video"}),
    CaseName());

}  // namespace

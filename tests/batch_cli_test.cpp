// cali-center on many frames: files, folders and a video, in parallel, in order.

#include "support/case_name.h"
#include "support/cli_process.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>

#ifndef _WIN32
#include "support/fifo_reader.h"
#endif

namespace {

using testing::HasSubstr;

// Not exact in binary: the summary must use the numbers the lines print.
constexpr const char* kMark = "80.3,60.7,30";

// A bright disk a little off the mark, a different offset in every frame, so
// that a measured centre spreads.
cv::Mat diskFrame(int k, cv::Size size = {160, 120}) {
    // The grey background and the fixed colours leave k and the size as the sole inputs, so the
    // same k draws the same pixels whether the frame goes into a PNG or a video.
    cv::Mat frame(size, CV_8UC3, cv::Scalar(40, 40, 40));
    // Sine and cosine keep the offset within 0.35 pixel in x and 0.25 in y. Frame 0 has dx 0 and
    // dy 0.25, so its disk is centred at (80.3, 60.95).
    const double dx = 0.35 * std::sin(1.3 * k);
    const double dy = 0.25 * std::cos(0.7 * k);
    // Shift 8 in the circle call makes OpenCV read the centre and the radius as 1/256 pixel, which
    // is what lets the disk move by fractions. For k = 0, 80.3 * 256 = 20556.8 is rounded to
    // 20557. Scaling one of the two without the other would draw a wrong disk.
    const cv::Point centre(cvRound((80.3 + dx) * 256), cvRound((60.7 + dy) * 256));
    cv::circle(frame, centre, 30 * 256, cv::Scalar(200, 210, 190), cv::FILLED, cv::LINE_AA, 8);
    return frame;
}

// Splits the output at newlines and parses each piece by itself. The empty piece after the last
// newline is skipped. A line that is not JSON fails the test but still adds an empty object, so
// positions in the vector go on matching the output lines.
std::vector<QJsonObject> jsonLines(const QByteArray& out) {
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : out.split('\n')) {
        if (!line.isEmpty()) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
            lines.push_back(document.object());
        }
    }
    return lines;
}

// Adds in the order of the vector and needs at least one value: an empty vector gives 0/0, which
// is NaN and equals nothing.
double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) {
        sum += x;
    }
    return sum / v.size();
}

// Divides by n - 1, not n: for 1, 2, 3 the mean is 2, the squares add up to 2 and the result is
// sqrt(2 / 2) = 1. A single value gives 0/0, so callers need two or more.
double sampleStd(const std::vector<double>& v) {
    const double m = mean(v);
    double squares = 0;
    for (double x : v) {
        squares += (x - m) * (x - m);
    }
    return std::sqrt(squares / (v.size() - 1));
}

class Batch : public Cli {
protected:
    // Frames 0..count-1 in a lossless video.
    QString writeVideo(const QString& name, int count) {
        // The size has to be that of diskFrame's default, because the writer takes frames of the
        // size it was opened with. The writer is local, so its destructor closes the file before
        // the caller hands the path to the program.
        cv::VideoWriter writer(path(name).toStdString(), cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25,
                               cv::Size(160, 120), true);
        // EXPECT and not ASSERT: the fatal form returns without a value, which a function
        // returning QString cannot do.
        EXPECT_TRUE(writer.isOpened()) << "no FFV1 encoder";
        for (int k = 0; k < count; ++k) {
            writer.write(diskFrame(k));
        }
        return path(name);
    }

    // Frames 0..count-1 as PNG files in a folder of their own.
    QStringList writeFrames(const QString& folder, int count) {
        EXPECT_TRUE(QDir(dir_.path()).mkpath(folder));
        QStringList paths;
        for (int k = 0; k < count; ++k) {
            // The position in the returned list is the frame's k: entry 2 is f2.png and holds
            // diskFrame(2). Tests that pick or insert frames by position rely on this.
            paths << writeImage(QStringLiteral("%1/f%2.png").arg(folder).arg(k), diskFrame(k));
        }
        return paths;
    }
};

// The lines come in frame order, an unreadable frame and a frame whose run
// answers false are reported and counted, and the summary's figures are
// those of the lines themselves.
TEST_F(Batch, LinesInOrderAndASummaryOfThem) {
    // After the two inserts the order is f0, broken, f1, small, f2, f3. The second insert counts
    // positions with broken.png already in place, so small.png ends up at index 3, where its line
    // is looked up further down.
    QStringList frames = writeFrames("in", 4);
    frames.insert(1, writeText("in/broken.png", "not pixels"));
    // With a radius of 30 around x = 80 the disk ends near 110, well inside a width of 150. The
    // whole circle can therefore still be measured though the run answers false.
    frames.insert(3, writeImage("in/small.png", diskFrame(9, {150, 120})));  // not the record's size
    const QString roi = writeText("roi.json", R"({"regions": [[{"kind": 1, "values": [80.3, 60.7, 30]}]],
        "roiSize": [160, 120]})");
    const CliResult result = run(QStringList{"--roi", roi, "--refine", "--jobs", "3"} + frames);
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(result.out);
    // Six frames and the summary line. The check is fatal because the loop below indexes the first
    // six lines.
    ASSERT_EQ(lines.size(), 7u);
    std::vector<double> xs, ys, refinedX, refinedY, refinedR;
    int runsTrue = 0, runsFalse = 0, unreadable = 0;
    for (int i = 0; i < 6; ++i) {
        const QJsonObject& line = lines[i];
        SCOPED_TRACE(i);
        // The default of -1 keeps a missing index from passing as 0 on the first line.
        EXPECT_EQ(line.value("index").toInt(-1), i);
        EXPECT_EQ(line.value("frame").toString(), frames[i]);
        // The error has to be tested first: a line without "ok" would read as false and land among
        // the runs that answered false.
        if (line.contains("error")) {
            ++unreadable;
            EXPECT_FALSE(line.contains("ok"));
            EXPECT_THAT(line.value("error").toString().toStdString(), HasSubstr("broken.png"));
        } else if (line.value("ok").toBool()) {
            ++runsTrue;
            const QJsonObject refined = line.value("refined").toObject();
            // Fatal, because an empty object would push zeros into the vectors and spoil the
            // figures compared with the summary.
            ASSERT_FALSE(refined.isEmpty()) << line.value("refineError").toString().toStdString();
            refinedX.push_back(refined.value("x").toDouble());
            refinedY.push_back(refined.value("y").toDouble());
            refinedR.push_back(refined.value("radius").toDouble());
            xs.push_back(line.value("center").toObject().value("x").toDouble());
            ys.push_back(line.value("center").toObject().value("y").toDouble());
        } else {
            ++runsFalse;
            // isNull() is false for a key that is absent, so the line has to carry "center" with
            // an explicit null.
            EXPECT_TRUE(line.value("center").isNull());
        }
    }
    // One unreadable and one false leave four true runs among the six, so the sample deviations
    // below have enough values.
    EXPECT_EQ(unreadable, 1);
    EXPECT_EQ(runsFalse, 1);
    const QJsonObject summary = lines.back().value("summary").toObject();
    EXPECT_EQ(summary.value("frames").toInt(), 6);
    // Six frames less the unreadable one. The frame of another size counts as read, since its file
    // is a valid image.
    EXPECT_EQ(summary.value("read").toInt(), 5);
    EXPECT_EQ(summary.value("unreadable").toInt(), unreadable);
    EXPECT_EQ(summary.value("runsTrue").toInt(), runsTrue);
    EXPECT_EQ(summary.value("runsFalse").toInt(), runsFalse);
    const QJsonObject center = summary.value("center").toObject();
    EXPECT_EQ(center.value("count").toInt(), static_cast<int>(xs.size()));
    // The expected figures are computed from the printed centres, so a summary made from values of
    // another precision than the lines show would differ here.
    EXPECT_DOUBLE_EQ(center.value("x").toObject().value("mean").toDouble(), mean(xs));
    EXPECT_DOUBLE_EQ(center.value("y").toObject().value("mean").toDouble(), mean(ys));
    EXPECT_DOUBLE_EQ(center.value("x").toObject().value("std").toDouble(), sampleStd(xs));
    // The refined centres of the frames whose run answered true (the frame of
    // another size is measured too: the measurement does not need the run).
    const QJsonObject refined = summary.value("refined").toObject();
    // Four true runs and the small frame; broken.png has no pixels to measure.
    EXPECT_EQ(refined.value("count").toInt(), 5);
    EXPECT_EQ(summary.value("nothingFound").toInt(), 0);
    const QJsonObject small = lines[3].value("refined").toObject();
    // The small frame's values go to the end of the vectors although it is the fourth line. Sums
    // in another order can round differently, which the tolerance of 1e-12 allows for; minimum and
    // maximum do not depend on order and are compared exactly.
    refinedX.push_back(small.value("x").toDouble());
    refinedY.push_back(small.value("y").toDouble());
    refinedR.push_back(small.value("radius").toDouble());
    const QJsonObject rx = refined.value("x").toObject();
    EXPECT_NEAR(rx.value("mean").toDouble(), mean(refinedX), 1e-12);
    EXPECT_NEAR(rx.value("std").toDouble(), sampleStd(refinedX), 1e-12);
    EXPECT_EQ(rx.value("min").toDouble(), *std::min_element(refinedX.begin(), refinedX.end()));
    EXPECT_EQ(rx.value("max").toDouble(), *std::max_element(refinedX.begin(), refinedX.end()));
    EXPECT_NEAR(refined.value("y").toObject().value("std").toDouble(), sampleStd(refinedY), 1e-12);
    EXPECT_NEAR(refined.value("radius").toObject().value("mean").toDouble(), mean(refinedR), 1e-12);
    // Five centres: 95 % of them is all of them, so the farthest from the mean.
    double farthest = 0;
    for (size_t i = 0; i < refinedX.size(); ++i) {
        farthest = std::max(farthest, std::hypot(refinedX[i] - mean(refinedX), refinedY[i] - mean(refinedY)));
    }
    EXPECT_NEAR(refined.value("radius95").toDouble(), farthest, 1e-12);
    // Guards against the checks above passing on identical centres. The x offsets of the five
    // disks are about 0, 0.34, 0.18, -0.24 and -0.27, a sample deviation near 0.26.
    EXPECT_GT(refined.value("x").toObject().value("std").toDouble(), 0.05) << "the disks move by tenths of a pixel";
}

TEST_F(Batch, OneJobAndEightGiveTheSameBytes) {
    QStringList frames = writeFrames("in", 14);
    frames.insert(5, writeText("in/broken.png", "not pixels"));
    // The list ends with --csv on purpose: each run appends its own table path as the very next
    // word, so nothing may be added after it.
    const QStringList common = QStringList{"--circle", kMark, "--refine", "--csv"};
    const CliResult one = run(common + QStringList{path("one.csv"), "--jobs", "1"} + frames);
    const CliResult eight = run(common + QStringList{path("eight.csv"), "--jobs", "8"} + frames);
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(eight.exitCode, 1);
    // Byte equality means that lines are ordered by frame and not by which job finishes first, and
    // that nothing in them depends on timing or on the number of jobs.
    EXPECT_EQ(one.out.toStdString(), eight.out.toStdString());
    // Eight runs at once, and each frame's log holds its own run's lines only.
    for (const QJsonObject& line : jsonLines(eight.out)) {
        // The unreadable frame had no run and so has no log to check; its line and the summary are
        // passed over here.
        if (line.contains("ok")) {
            const QJsonArray log = line.value("log").toArray();
            // Fatal, because the two entries are indexed right after.
            ASSERT_EQ(log.size(), 2) << QJsonDocument(line).toJson().toStdString();
            EXPECT_EQ(log[0].toObject().value("text").toString(), "start cali center");
            EXPECT_EQ(log[1].toObject().value("text").toString(), "finish cali center");
        }
    }
    QFile a(path("one.csv")), b(path("eight.csv"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray table = a.readAll();
    EXPECT_EQ(table.toStdString(), b.readAll().toStdString());
    // Fourteen frames and broken.png make 15 rows, and the header makes 16 newlines. The
    // unreadable frame gets a row too.
    EXPECT_EQ(table.count('\n'), 16);  // the header and a row a frame
}

TEST_F(Batch, AFolderIsItsImagesInNaturalOrder) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath("shots"));
    // Sorted as plain text these names come out as s1, s10, s9, so the expected order shows that
    // the digits are compared as numbers.
    for (const char* name : {"s10.png", "s9.png", "s1.png"}) {
        writeImage(QStringLiteral("shots/") + name, diskFrame(1));
    }
    // Had this file been taken for a frame, it would add a line and, being unreadable, change the
    // exit status from 0.
    writeText("shots/notes.txt", "not a frame");
    const CliResult result = run({"--circle", kMark, path("shots")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(result.out);
    ASSERT_EQ(lines.size(), 4u);
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        names << QFileInfo(lines[i].value("frame").toString()).fileName();
    }
    EXPECT_EQ(names.join(' ').toStdString(), "s1.png s9.png s10.png");
}

// The same frames from files and from a lossless video give the same lines
// but for "frame" (a file's name, a video frame's number).
TEST_F(Batch, AVideoGivesWhatItsFramesGiveAsFiles) {
    const QString video = writeVideo("clip.mkv", 9);
    const QStringList files = writeFrames("in", 9);
    // From frame 2 in steps of 3 the video yields 2, 5 and 8, the last being the final frame of a
    // clip of nine. The second run names the same three as files.
    const CliResult fromVideo =
        run({"--circle", kMark, "--refine", "--video", video, "--frames", "2:9", "--every", "3"});
    const CliResult fromFiles = run({"--circle", kMark, "--refine", files[2], files[5], files[8]});
    ASSERT_EQ(fromVideo.exitCode, 0) << fromVideo.err.toStdString();
    ASSERT_EQ(fromFiles.exitCode, 0) << fromFiles.err.toStdString();
    std::vector<QJsonObject> a = jsonLines(fromVideo.out);
    std::vector<QJsonObject> b = jsonLines(fromFiles.out);
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a[i].value("frame").toInt(), 2 + 3 * i);
        EXPECT_TRUE(a[i].value("refined").isObject());
        // Just "frame" is removed, so "index" is compared as well: it counts the frames taken (0,
        // 1, 2) and not their place in the video.
        a[i].remove("frame");
        b[i].remove("frame");
        EXPECT_EQ(a[i], b[i]) << i;
    }
    // The summaries are compared whole; they must not mention where the frames came from.
    EXPECT_EQ(a[3], b[3]);
}

TEST_F(Batch, FailFastStopsAtTheFirstFrameThatFails) {
    QStringList frames = writeFrames("in", 6);
    frames.insert(2, writeText("in/broken.png", "not pixels"));
    // With four jobs, frames after the broken one may already be at work when it fails. Their
    // results must not be printed.
    const CliResult result = run(QStringList{"--circle", kMark, "--jobs", "4", "--fail-fast"} + frames);
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<QJsonObject> lines = jsonLines(result.out);
    // Frames 0 and 1, the broken frame at index 2, and the summary, which counts those three and
    // not the seven given.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[2].contains("error"));
    EXPECT_EQ(lines[3].value("summary").toObject().value("frames").toInt(), 3);
}

// --find proposes a mark in each frame; a frame without a circle is not run
// and counts with status 4.
TEST_F(Batch, FindMarksEachFrameAndCountsFramesWithoutACircle) {
    QStringList frames = writeFrames("in", 3);
    // The same grey as the background of diskFrame, so the missing disk is all that sets this
    // frame apart.
    frames.insert(1, writeImage("in/blank.png", cv::Mat(120, 160, CV_8UC3, cv::Scalar(40, 40, 40))));
    const CliResult result = run(QStringList{"--find", "--jobs", "2"} + frames);
    EXPECT_EQ(result.exitCode, 4) << result.err.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(result.out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_FALSE(lines[1].contains("ok"));
    // The key has to be there with a null value; an absent key would not pass isNull().
    EXPECT_TRUE(lines[1].value("refined").isNull());
    EXPECT_EQ(lines[1].value("found").toArray().size(), 0);
    for (int i : {0, 2, 3}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(lines[i].value("ok").toBool());
        const QJsonObject refined = lines[i].value("refined").toObject();
        // The module runs with the refined circle as its mark.
        EXPECT_NEAR(lines[i].value("center").toObject().value("x").toDouble(), refined.value("x").toDouble(), 1e-4);
        // The disk, not some other edge (OpenCV's anti-aliased fill ends about
        // half a pixel beyond the radius it is given).
        EXPECT_NEAR(refined.value("radius").toDouble(), 30.5, 0.5);
    }
    const QJsonObject summary = lines.back().value("summary").toObject();
    EXPECT_EQ(summary.value("notRun").toInt(), 1);
    // The blank frame is counted twice over: as not run, because it had no mark, and as one where
    // nothing was found.
    EXPECT_EQ(summary.value("nothingFound").toInt(), 1);
    EXPECT_EQ(summary.value("refined").toObject().value("count").toInt(), 3);
}

// Standard error is a pipe here: no progress unless asked for, then plain
// lines; --verbose gives each frame's log lines in frame order.
TEST_F(Batch, StandardErrorCarriesProgressOnlyWhenAskedAndLogLinesInOrder) {
    const QStringList frames = writeFrames("in", 4);
    const CliResult plain = run(QStringList{"--circle", kMark, "--jobs", "4"} + frames);
    ASSERT_EQ(plain.exitCode, 0);
    EXPECT_TRUE(plain.err.isEmpty()) << plain.err.toStdString();
    const CliResult progress = run(QStringList{"--circle", kMark, "--progress", "--verbose", "--jobs", "4"} + frames);
    ASSERT_EQ(progress.exitCode, 0);
    // --progress and --verbose may add to standard error alone; a program reading the lines sees
    // no difference.
    EXPECT_EQ(progress.out.toStdString(), plain.out.toStdString()) << "standard output is the same";
    QStringList expected;
    for (int i = 0; i < 4; ++i) {
        // Two log lines a frame, eight in all, grouped by frame even though four jobs run at once.
        expected << QStringLiteral("cali-center: frame %1: debug: start cali center").arg(i)
                 << QStringLiteral("cali-center: frame %1: debug: finish cali center").arg(i);
    }
    QStringList lines = progress.errLines();
    // takeLast() needs a list that is not empty.
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_THAT(lines.takeLast().toStdString(), testing::StartsWith("4/4 frames,"));
    // What is left after the last line must be exactly the log lines, so a progress line anywhere
    // before the end would fail here.
    EXPECT_EQ(lines.join('\n').toStdString(), expected.join('\n').toStdString());
    // --quiet wins over --progress when both are given.
    const CliResult quiet = run(QStringList{"--circle", kMark, "--progress", "--quiet"} + frames);
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.toStdString();
}

TEST_F(Batch, PerFrameOutputsFollowTheirPattern) {
    const QStringList frames = writeFrames("in", 3);
    ASSERT_TRUE(QDir(dir_.path()).mkpath("out"));
    // {name} becomes the file name without its extension and {index} the frame's number: f0.png
    // gives f0-overlay.png, 0.png and r0.png.
    const CliResult result =
        run(QStringList{"--circle", kMark, "--overlay", path("out/{name}-overlay.png"), "--template",
                        path("out/{index}.png"), "--refined-overlay", path("out/r{index}.png")} + frames);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The sorted listing is compared whole, so besides the nine expected files, three a frame,
    // nothing such as a temporary file may stay behind.
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files).join(' ').toStdString(),
              "0.png 1.png 2.png f0-overlay.png f1-overlay.png f2-overlay.png r0.png r1.png r2.png");
}

// One command line that must be refused, with what its error has to say.
struct RefusedCase {
    const char* what;
    QStringList arguments;  // "@name": a file of the test's folder
    // A part of the error line, looked for as a substring, so the wording around it can change
    // freely.
    const char* message;
};
CALICENTER_PRINT_CASE(RefusedCase)

class BatchRefused : public Batch, public testing::WithParamInterface<RefusedCase> {};

// Refused before the first frame: status 2, one line, nothing written.
TEST_P(BatchRefused, BeforeAnyFrameRuns) {
    const RefusedCase& c = GetParam();
    // Every case gets the same folder: three frames, a clip of four, an empty folder and an output
    // folder. A case can then be refused for its arguments and not for a file that happens to be
    // missing.
    writeFrames("in", 3);
    writeText("in/roi.json", R"({"regions": [[{"kind": 1, "values": [80, 60, 30]}]]})");
    writeVideo("clip.mkv", 4);
    ASSERT_TRUE(QDir(dir_.path()).mkpath("empty"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("out"));
    // Has to come after all the files above are made and before the run; otherwise the test's own
    // files would show up as changes.
    const auto before = snapshot();
    const CliResult result = run(inFolder(c.arguments));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    EXPECT_EQ(result.errLines().size(), 1) << result.err.toStdString();
    EXPECT_THAT(result.err.toStdString(), HasSubstr(c.message));
    EXPECT_TRUE(snapshot() == before) << "a file was created or changed";
}

// The arguments are chosen against the folder the test builds: "@in/{name}.png" names each frame
// itself, "@out/o.png" has no placeholder and so repeats for frames 0 and 1, and the span 20:30
// lies beyond a clip of four frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchRefused,
    testing::Values(
        RefusedCase{"one overlay for every frame", {"--circle", kMark, "--overlay", "@out/o.png", "@in"},
                    "gives frames 0 and 1 the same file"},
        RefusedCase{"two options one file",
                    {"--circle", kMark, "--overlay", "@out/{index}.png", "--template", "@out/{index}.png", "@in"},
                    "both write"},
        RefusedCase{"pattern over a frame", {"--circle", kMark, "--template", "@in/{name}.png", "@in"},
                    "which the batch reads"},
        RefusedCase{"table over a frame", {"--circle", kMark, "--csv", "@in/f1.png", "@in"}, "the same file as"},
        RefusedCase{"folder without images", {"--circle", kMark, "@empty"}, "holds no image files"},
        RefusedCase{"frames without a video", {"--circle", kMark, "--frames", "1:3", "@in"}, "--frames"},
        RefusedCase{"video and files", {"--circle", kMark, "--video", "@in/f0.png", "@in"}, "--video"},
        RefusedCase{"no video", {"--circle", kMark, "--video", "@absent.mkv"}, "no such file"},
        RefusedCase{"video a folder was called missing", {"--circle", kMark, "--video", "@in/"},
                    "/in/: it is a folder, not a file"},
        RefusedCase{"circle in separate words was taken for frames", {"--circle", "80", "60", "30", "@in"},
                    "--circle takes X,Y,R in one word, with commas: --circle 80,60,30"},
        RefusedCase{"bad span", {"--circle", kMark, "--video", "@in/f0.png", "--frames", "4:2"}, "--frames"},
        RefusedCase{"span past the end", {"--circle", kMark, "--video", "@clip.mkv", "--frames", "20:30"},
                    "takes no frame"},
        RefusedCase{"no jobs", {"--circle", kMark, "--jobs", "0", "@in"}, "--jobs"},
        RefusedCase{"image and frames", {"--circle", kMark, "--image", "@in/f0.png", "@in/f1.png"}, "--image"},
        RefusedCase{"plot format", {"--circle", kMark, "--refine", "--plot", "@out/plot.txt", "@in"}, "--plot"},
        RefusedCase{"plot of nothing measured", {"--circle", kMark, "--plot", "@out/plot.png", "@in"},
                    "add --refine or --find"},
        RefusedCase{"find and a mark", {"--circle", kMark, "--find", "@in"}, "exactly one of"},
        RefusedCase{"no mark", {"@in"}, "--circle"}),
    CaseName());

#ifndef _WIN32
// Lines that cannot reach standard output stop the batch: status 3, said once.
TEST_F(Batch, LinesThatCannotBeWrittenStopTheBatch) {
    const QStringList frames = writeFrames("in", 5);
    // The shell receives the program as $0 and its arguments as $@. exec puts the program in the
    // shell's place, so the exit status is the program's own. Every write to /dev/full fails with
    // "No space left on device".
    const QStringList toFullDisk{"/bin/bash", "-c", "exec \"$0\" \"$@\" > /dev/full"};
    const CliResult result = run(QStringList{"--circle", kMark, "--jobs", "2"} + frames, toFullDisk);
    EXPECT_EQ(result.exitCode, 3);
    // The whole list is compared: five frames have lines to write, yet the failure is reported a
    // single time.
    EXPECT_EQ(result.errLines(),
              QStringList{"cali-center: the report was not written to standard output: No space left on device"});
}
#endif

// "1 of 1 frames have": the count of frames without a refined circle.
TEST_F(Batch, FramesWithoutARefinedCircleAreCountedInGoodGrammar) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath("in"));
    const QString blank = writeImage("in/blank.png", cv::Mat(120, 160, CV_8UC3, cv::Scalar(40, 40, 40)));
    const QString other = writeImage("in/other-blank.png", cv::Mat(120, 160, CV_8UC3, cv::Scalar(40, 40, 40)));
    const QString disk = writeImage("in/disk.png", diskFrame(0));
    struct Case {
        const char* what;
        QStringList frames;
        // The message without the "cali-center: " prefix, which the comparison adds.
        const char* line;
    };
    // The noun follows the total and the verb follows the count: "1 of 2 frames has", but "2 of 3
    // frames have". "its line says" and "their lines say" go with the count too.
    for (const Case& c :
         {Case{"one of one", {blank}, "1 of 1 frame has no refined circle (its line says why in \"refineError\")"},
          Case{"one of two",
               {blank, disk},
               "1 of 2 frames has no refined circle (its line says why in \"refineError\")"},
          Case{"two of three",
               {blank, disk, other},
               "2 of 3 frames have no refined circle (their lines say why in \"refineError\")"}}) {
        SCOPED_TRACE(c.what);
        const CliResult result = run(QStringList{"--circle", kMark, "--refine"} + c.frames);
        // A frame that was not measured gives 4 even when, as in the second case, another frame
        // was measured well.
        EXPECT_EQ(result.exitCode, 4);
        EXPECT_EQ(result.errLines(), QStringList{QStringLiteral("cali-center: ") + c.line});
    }
}

// Frames of another size than the record's roiSize: their runs answer
// false, and the batch says why once for each size.
TEST_F(Batch, RoiSizeOtherThanTheFramesIsSaidOnceInWords) {
    // Two frames fit the record and two do not; the latter share one size, so a second message
    // would mean that the batch speaks for each frame and not for each size.
    QStringList frames = writeFrames("in", 2);
    frames << writeImage("in/small.png", diskFrame(2, {150, 120}))
           << writeImage("in/small2.png", diskFrame(3, {150, 120}));
    const QString roi = writeText("roi.json", R"({"regions": [[{"kind": 1, "values": [80.3, 60.7, 30]}]],
        "roiSize": [160, 120]})");
    const CliResult result = run(QStringList{"--roi", roi, "--jobs", "2"} + frames);
    EXPECT_EQ(result.exitCode, 1);
    // The full list is compared, which is what shows that small2.png adds no line of its own.
    EXPECT_EQ(result.errLines(),
              QStringList{"cali-center: the runs answer false: the record's roiSize is 160 × 120 and the frame is "
                          "150 × 120; the module takes only frames of roiMat's size"});
}

#ifndef _WIN32
// The plot and a pattern without a placeholder into FIFOs: written into,
// one picture a frame, never refused as "the same file" nor replaced.
TEST_F(Batch, PlotAndEveryFramesOverlayGoIntoFifos) {
    const QStringList frames = writeFrames("in", 3);
    ASSERT_TRUE(makeFifo(path("plot.png")));
    ASSERT_TRUE(makeFifo(path("overlays.png")));
    // The readers must be in place before the program starts: opening a FIFO for writing blocks
    // until something has it open for reading.
    FifoReader plot(path("plot.png"));
    FifoReader overlays(path("overlays.png"));
    ASSERT_TRUE(plot.reading() && overlays.reading());
    // The overlay path has no placeholder. For an ordinary file that is refused, as each frame
    // would overwrite the one before; in a FIFO the pictures simply follow one another.
    const CliResult result = run(QStringList{"--circle", kMark, "--refine", "--plot", path("plot.png"), "--overlay",
                                             path("overlays.png")} + frames);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QByteArray& drawn = plot.bytes();
    // Decoding the collected bytes shows that a complete picture arrived; a failed decode gives an
    // empty image, whose size is 0 by 0.
    EXPECT_EQ(cv::imdecode(std::vector<uchar>(drawn.begin(), drawn.end()), cv::IMREAD_UNCHANGED).size(),
              cv::Size(1000, 1000));
    // Each PNG begins with this signature, so three of them in the stream mean three pictures, one
    // a frame.
    EXPECT_EQ(overlays.bytes().count("\x89PNG\r\n\x1a\n"), 3);
    // Writing to a temporary file and renaming it over the path would leave an ordinary file here
    // instead of the FIFO.
    EXPECT_TRUE(isFifo(path("plot.png")));
    EXPECT_TRUE(isFifo(path("overlays.png")));
}
#endif

TEST_F(Batch, PlotIsWrittenAtItsSizeAndIsNotBlank) {
    const QStringList frames = writeFrames("in", 12);
    const CliResult result = run(QStringList{"--circle", kMark, "--refine", "--plot", path("plot.png")} + frames);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const cv::Mat plot = cv::imread(path("plot.png").toStdString(), cv::IMREAD_UNCHANGED);
    // Fatal, because imread answers a missing or unreadable file with an empty image, on which
    // cvtColor would throw.
    ASSERT_EQ(plot.size(), cv::Size(1000, 1000));
    cv::Mat grey;
    cv::cvtColor(plot, grey, cv::COLOR_BGR2GRAY);
    // Of the 1,000,000 pixels more than 0.5 % must be dark and more than half nearly white. An
    // empty sheet fails the first check and a black one the second.
    EXPECT_GT(cv::countNonZero(grey < 128), 5000) << "ink: text, axes, points";
    EXPECT_GT(cv::countNonZero(grey > 250), 500000) << "mostly white";
}

}  // namespace

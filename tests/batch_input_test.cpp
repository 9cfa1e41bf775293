/*
 * Checks how a batch finds its frames and names its outputs: the order of file names, the listing
 * of a folder, the parsing of a frame span, the reading of a video, and the expansion and clashes
 * of output patterns. FrameSpans and FramePatternCollisions each run one body over a table of
 * cases. VideoFile writes a short clip in SetUp and keeps its frames in memory, so that readAll
 * can hold what VideoFrames reads against what went in. The folder and video tests work in
 * temporary directories of their own.
 */
#include "common/batch/frame_files.h"
#include "common/batch/frame_outputs.h"
#include "common/batch/video_frames.h"
#include "support/case_name.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <random>

using namespace calicenter;

namespace {

using testing::ElementsAre;

TEST(NaturalOrder, NumbersCompareByValueAndTheOrderIsTotal) {
    // The two longest numbers do not fit a signed 64-bit integer, so the digits cannot simply be
    // parsed into one. Equal values still have a fixed place, 010 before 10, and "frame-" sorts
    // before "frame." because '-' comes before '.'.
    const QStringList expected{"Frame-2.png", "frame-9.png",   "frame-010.png", "frame-10.png",
                               "frame-10b.png", "frame-11.png", "frame-100.png", "frame-0099999999999999999999.png",
                               "frame-100000000000000000000.png", "frame.png", "framea.png"};
    QStringList shuffled = expected;
    // A fixed seed makes the generator give the same numbers in each run, so a failing shuffle can
    // be had again.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        std::sort(shuffled.begin(), shuffled.end(), naturalLess);
        ASSERT_EQ(shuffled.join(' ').toStdString(), expected.join(' ').toStdString());
    }
    // std::sort needs a strict order: a name that came before itself would make its behaviour
    // undefined.
    for (const QString& a : expected) {
        EXPECT_FALSE(naturalLess(a, a)) << a.toStdString();
    }
    // Names equal but for case or leading zeros still have one order.
    EXPECT_NE(naturalLess("a1", "A1"), naturalLess("A1", "a1"));
    EXPECT_NE(naturalLess("f01", "f1"), naturalLess("f1", "f01"));
}

// The files are created empty, so the choice can rest only on their names. The hidden file, the
// text file and the one without an extension are left out, while the upper-case extension of
// f9.PNG counts.
TEST(FolderFrames, AreTheImageFilesInNaturalOrder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"f10.png", "f9.PNG", "f1.tif", "notes.txt", "f2.jpg", ".hidden.png", "f3"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A folder with an image's name must be left out too; if it were listed, it would come first.
    ASSERT_TRUE(QDir(dir.path()).mkdir("f0.png"));
    QStringList names;
    for (const QString& path : imageFilesIn(dir.path())) {
        names << QFileInfo(path).fileName();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    }
    EXPECT_EQ(names.join(' ').toStdString(), "f1.tif f2.jpg f9.PNG f10.png");
}

struct SpanCase {
    const char* what;
    const char* frames;
    const char* every;
    // When false, parsing must fail with a reason, and the four numbers after it are not looked
    // at.
    bool valid;
    int first;
    int end;  // -1: open
    int step;
    int taken;  // of a 10-frame video
};
CALICENTER_PRINT_CASE(SpanCase)

class FrameSpans : public testing::TestWithParam<SpanCase> {};

TEST_P(FrameSpans, ParseAndCount) {
    const SpanCase& c = GetParam();
    QString error;
    const std::optional<FrameSpan> span = parseFrameSpan(c.frames, c.every, error);
    // This has to be an ASSERT: the checks further down dereference the span, which is empty if
    // parsing failed.
    ASSERT_EQ(span.has_value(), c.valid) << error.toStdString();
    if (!c.valid) {
        EXPECT_FALSE(error.isEmpty());
        return;
    }
    EXPECT_EQ(span->first, c.first);
    EXPECT_EQ(span->end.value_or(-1), c.end);
    EXPECT_EQ(span->every, c.step);
    // The end is exclusive and is cut to the length of the video: 1:9 with every 3 takes 1, 4 and
    // 7, so 3 frames, and 8:20 takes only 8 and 9 of the ten.
    EXPECT_EQ(framesInSpan(*span, 10), c.taken);
}

// A span beyond the video is still valid, since parsing does not know the length: 12:20 parses and
// takes 0 frames. A span that is empty or backwards by its own numbers is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSpans,
    testing::Values(SpanCase{"whole video", "", "", true, 0, -1, 1, 10},
                    SpanCase{"closed span", "2:5", "", true, 2, 5, 1, 3},
                    SpanCase{"open end", "7:", "", true, 7, -1, 1, 3},
                    SpanCase{"open start", ":4", "", true, 0, 4, 1, 4},
                    SpanCase{"every third", "1:9", "3", true, 1, 9, 3, 3},
                    SpanCase{"beyond the end", "8:20", "", true, 8, 20, 1, 2},
                    SpanCase{"start beyond the end", "12:20", "", true, 12, 20, 1, 0},
                    SpanCase{"spaces", " 2 : 5 ", " 2 ", true, 2, 5, 2, 2},
                    SpanCase{"empty span", "5:5", "", false, 0, 0, 0, 0},
                    SpanCase{"backwards", "6:2", "", false, 0, 0, 0, 0},
                    SpanCase{"negative", "-1:4", "", false, 0, 0, 0, 0},
                    SpanCase{"one number", "4", "", false, 0, 0, 0, 0},
                    SpanCase{"three numbers", "1:2:3", "", false, 0, 0, 0, 0},
                    SpanCase{"text", "a:b", "", false, 0, 0, 0, 0},
                    SpanCase{"every zero", "", "0", false, 0, 0, 0, 0},
                    SpanCase{"every fraction", "", "1.5", false, 0, 0, 0, 0}),
    CaseName());

// A video whose frame k has every pixel of value k * 10 in blue and the
// frame's noise elsewhere, in a lossless codec so that it reads back exactly.
class VideoFile : public testing::Test {
protected:
    static constexpr int kFrames = 12;

    // The writer is local, so its destructor closes the file before a test opens it. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("clip.mkv");
        cv::VideoWriter writer(path_.toStdString(), cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25,
                               cv::Size(64, 48), true);
        ASSERT_TRUE(writer.isOpened()) << "no FFV1 encoder";
        for (int k = 0; k < kFrames; ++k) {
            cv::Mat frame(48, 64, CV_8UC3);
            // Each frame has its own seed and so its own noise; a reader that is off by one frame
            // cannot match by chance. The upper bound 256 is exclusive.
            cv::RNG(static_cast<uint64_t>(k) + 1).fill(frame, cv::RNG::UNIFORM, 0, 256);
            // This sets the blue value of the corner pixel alone; the largest, 11 * 10 = 110, fits
            // a uchar.
            frame.at<cv::Vec3b>(0, 0)[0] = static_cast<uchar>(k * 10);
            // The vector shares the pixels instead of copying them, which works because the loop
            // makes a new Mat for each frame.
            frames_.push_back(frame);
            writer.write(frame);
        }
    }

    // The numbers of the frames read, each checked against what was written.
    std::vector<int> readAll(const FrameSpan& span, std::optional<int>* expected = nullptr) {
        VideoFrames video;
        QString error;
        EXPECT_TRUE(video.open(path_, span, error)) << error.toStdString();
        // The count is taken before the first read, so it has to come from the span and the file,
        // not from frames already seen.
        if (expected) {
            *expected = video.expectedCount();
        }
        std::vector<int> numbers;
        cv::Mat frame;
        int number = -1;
        while (video.next(frame, number)) {
            numbers.push_back(number);
            // A norm of 0 means that no channel of any pixel differs. The number picks the frame
            // to compare with, so a right picture under a wrong number fails too, and at() throws
            // on a number out of range.
            EXPECT_EQ(cv::norm(frame, frames_.at(static_cast<size_t>(number)), cv::NORM_INF), 0.0)
                << "frame " << number;
        }
        EXPECT_FALSE(video.next(frame, number)) << "the end stays the end";
        return numbers;
    }

    QTemporaryDir dir_;
    QString path_;
    std::vector<cv::Mat> frames_;
};

TEST_F(VideoFile, ReadsEveryFrameExactlyAndKnowsHowMany) {
    std::optional<int> expected;
    EXPECT_THAT(readAll(FrameSpan{}, &expected), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
    EXPECT_EQ(expected, kFrames);
}

TEST_F(VideoFile, ReadsTheSpanAndEveryNth) {
    std::optional<int> expected;
    // Steps of 3 from frame 3 give 3, 6 and 9; the next, 12, lies past the exclusive end 11.
    EXPECT_THAT(readAll(FrameSpan{3, 11, 3}, &expected), ElementsAre(3, 6, 9));
    EXPECT_EQ(expected, 3);
    EXPECT_THAT(readAll(FrameSpan{9, std::nullopt, 1}), ElementsAre(9, 10, 11));
    // An end of 40 is cut to the clip's 12 frames, in the expected count as well as in the
    // reading.
    EXPECT_THAT(readAll(FrameSpan{10, 40, 1}, &expected), ElementsAre(10, 11));
    EXPECT_EQ(expected, 2);
    // A start past the last frame is no error: the video opens and gives no frames.
    EXPECT_THAT(readAll(FrameSpan{20, 40, 1}), ElementsAre());
}

TEST_F(VideoFile, WhatIsNoVideoIsRefusedWithAReason) {
    QFile text(dir_.filePath("notes.mkv"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a video at all");
    // Closing flushes the text to disk; until then the file could still look empty to the reader.
    text.close();
    VideoFrames video;
    QString error;
    EXPECT_FALSE(video.open(dir_.filePath("notes.mkv"), FrameSpan{}, error));
    EXPECT_THAT(error.toStdString(), testing::HasSubstr("not a video"));
    // The same VideoFrames is opened again after a failure, and the second reason must be in the
    // error text.
    EXPECT_FALSE(video.open(dir_.filePath("absent.mkv"), FrameSpan{}, error));
    EXPECT_THAT(error.toStdString(), testing::HasSubstr("no such file"));
}

}  // namespace

namespace {

// Makes a path absolute against the working directory, so that two spellings of it can be
// compared. The file need not exist, and links are not resolved.
QString plainPath(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

// A placeholder is replaced wherever it occurs, even twice, and a file's name loses only its last
// extension: shot.001.png keeps the .001.
TEST(FramePatterns, ExpandIndexAndName) {
    EXPECT_EQ(expandPattern("out/{name}-{index}.png", 7, "a"), "out/a-7.png");
    EXPECT_EQ(expandPattern("{name}/{name}.png", 0, "b"), "b/b.png");
    EXPECT_EQ(frameName("dir/shot.001.png", false), "shot.001");
    EXPECT_EQ(frameName("42", true), "42");
}

struct CollisionCase {
    const char* what;
    std::vector<OutputPattern> patterns;
    const char* message;  // empty: accepted
};
CALICENTER_PRINT_CASE(CollisionCase)

class FramePatternCollisions : public testing::TestWithParam<CollisionCase> {};

TEST_P(FramePatternCollisions, AreFoundBeforeAnyRun) {
    const CollisionCase& c = GetParam();
    // Two frames from different folders share a name.
    const std::vector<PatternFrame> frames{{0, "a"}, {1, "b"}, {2, "a"}};
    // The list holds more than the frames: roi.json is read by the batch as well and must not be
    // overwritten.
    const QStringList inputs{"in/a.png", "in/b.png", "other/a.png", "roi.json"};
    const std::vector<OutputPattern> once{{"--csv", "out/table.csv"}};
    const QString problem = patternCollision(c.patterns, frames, inputs, once, plainPath);
    // The empty message needs a branch of its own, because HasSubstr of an empty string matches
    // any problem.
    if (std::string(c.message).empty()) {
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    } else {
        EXPECT_THAT(problem.toStdString(), testing::HasSubstr(c.message));
    }
}

// The names are a, b, a, so {name} alone clashes at frames 0 and 2, and adding {index} parts them.
// In the last two cases the template has no placeholder and would also repeat from frame 0 to
// frame 1; the expected text shows that the clash with the table or the input is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, FramePatternCollisions,
    testing::Values(
        CollisionCase{"by index", {{"--overlay", "out/{index}.png"}, {"--template", "out/{index}-t.png"}}, ""},
        CollisionCase{"by index and name", {{"--overlay", "out/{name}-{index}.png"}}, ""},
        CollisionCase{"no placeholder", {{"--overlay", "out/overlay.png"}}, "frames 0 and 1 the same file"},
        CollisionCase{"repeated name", {{"--overlay", "out/{name}.png"}}, "frames 0 and 2 the same file out/a.png; put {index} in it"},
        CollisionCase{"two options", {{"--overlay", "out/{index}.png"}, {"--template", "out/{index}.png"}},
                      "--overlay and --template both write out/0.png"},
        CollisionCase{"over an input", {{"--template", "in/{name}.png"}}, "which the batch reads"},
        CollisionCase{"over the table", {{"--overlay", "out/{index}.png"}, {"--template", "out/table.csv"}},
                      "the file of --csv"},
        CollisionCase{"over the record", {{"--overlay", "{name}{index}.json"}, {"--template", "roi.json"}},
                      "which the batch reads"}),
    CaseName());

}  // namespace

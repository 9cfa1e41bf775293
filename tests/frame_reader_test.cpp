// Frames are read from worker threads while other threads print: the codec's
// own lines must stay off standard error and every line of the tool's must
// arrive whole.

#include "common/console/standard_error.h"
#include "common/input/frame_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>

#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

using namespace calicenter;
#endif

namespace {

using testing::HasSubstr;

class FrameReader : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(CALICENTER_TEST_OUTPUT_DIR));
        ASSERT_TRUE(dir_.isValid());
        cv::Mat frame(120, 160, CV_16UC3);
        cv::randu(frame, 0, 65535);
        ASSERT_TRUE(cv::imwrite(path("whole.png").toStdString(), frame));
        QFile whole(path("whole.png"));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        QFile truncated(path("truncated.png"));
        ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
        truncated.write(whole.readAll().left(static_cast<int>(whole.size() * 2 / 3)));
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_{QStringLiteral(CALICENTER_TEST_OUTPUT_DIR "/frames-XXXXXX")};
};

#ifndef _WIN32
// Points descriptor 2 at a file while it lives; the test process runs one thread then.
class StandardErrorToFile {
public:
    explicit StandardErrorToFile(const QString& file) : saved_(dup(2)) {
        const int fd = open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    ~StandardErrorToFile() {
        dup2(saved_, 2);
        close(saved_);
    }

private:
    int saved_;
};

TEST_F(FrameReader, CodecLinesStayOffStandardErrorWhileOtherThreadsPrint) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::vector<int> failures(kThreads, 0);
    {
        const StandardErrorToFile capture(path("stderr.txt"));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    cv::Mat frame;
                    QString error;
                    failures[t] += readFrame(path("truncated.png"), frame, error) ? 1 : 0;
                    failures[t] += error.contains("its PNG data is truncated or damaged") ? 0 : 1;
                    failures[t] += readFrame(path("whole.png"), frame, error) && frame.type() == CV_16UC3 ? 0 : 1;
                    writeErrorLine(QStringLiteral("thread %1 round %2").arg(t).arg(round));
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    QFile captured(path("stderr.txt"));
    ASSERT_TRUE(captured.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLocal8Bit(captured.readAll()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), kThreads * kRounds);
    const QString prefix = QCoreApplication::applicationName() + ": thread ";
    for (const QString& line : lines) {
        ASSERT_TRUE(line.startsWith(prefix)) << line.toStdString();
    }
}
#endif

TEST_F(FrameReader, NamesTheCause) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));
    struct Case {
        QString path;
        const char* cause;
    };
    for (const Case& c : {Case{path("absent.png"), ": no such file"}, Case{path("folder"), ": it is a folder"},
                          Case{path("truncated.png"), ": its PNG data is truncated or damaged"}}) {
        SCOPED_TRACE(c.cause);
        cv::Mat frame(2, 2, CV_8UC1);
        QString error;
        EXPECT_FALSE(readFrame(c.path, frame, error));
        EXPECT_TRUE(frame.empty());
        EXPECT_THAT(error.toStdString(), HasSubstr(("cannot read image " + c.path + c.cause).toStdString()));
    }
}

#ifndef _WIN32
// What kept the file out of reach was called "no such file": the system's
// cause is said instead (a folder the user cannot enter is tried in cli_test,
// as another user; a link to itself fails here for root too).
TEST_F(FrameReader, FileOutOfReachGivesTheSystemsCause) {
    ASSERT_TRUE(QFile::link(path("loop.png"), path("loop.png")));
    cv::Mat frame;
    QString error;
    EXPECT_FALSE(readFrame(path("loop.png"), frame, error));
    EXPECT_EQ(error, "cannot read image " + path("loop.png") + ": too many levels of symbolic links");
    EXPECT_EQ(unreadableFileReason(path("loop.png")), "too many levels of symbolic links");
}
#endif

// The end-of-image check must pass every whole JPEG: baseline, progressive
// (several scans) and one with bytes after its end, as cameras append.
TEST_F(FrameReader, ReadsWholeJpegsOfEveryLayout) {
    cv::Mat scene(60, 80, CV_8UC3, cv::Scalar(40, 90, 160));
    struct Case {
        const char* what;
        std::vector<int> parameters;
        QByteArray appended;
    };
    for (const Case& c : {Case{"baseline", {}, {}}, Case{"progressive", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}, {}},
                          Case{"trailing bytes", {}, QByteArray("\0\0appended by the camera", 24)}}) {
        SCOPED_TRACE(c.what);
        std::vector<uchar> encoded;
        ASSERT_TRUE(cv::imencode(".jpg", scene, encoded, c.parameters));
        QFile file(path("whole.jpg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(encoded.data()), static_cast<qint64>(encoded.size()));
        file.write(c.appended);
        file.close();
        cv::Mat frame;
        QString error;
        EXPECT_TRUE(readFrame(path("whole.jpg"), frame, error)) << error.toStdString();
        EXPECT_EQ(frame.size(), scene.size());
    }
}

}  // namespace

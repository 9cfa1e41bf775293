// Outputs that name a device, a FIFO or a socket are written into, never
// replaced by a rename; symbolic links are followed and kept.

#include "common/output/output_files.h"
#include "common/output/preflight_checks.h"
#include "common/output/write_mode.h"
#include "support/case_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <vector>

#ifndef _WIN32
#include "support/fifo_reader.h"

#include <sys/socket.h>
#include <sys/un.h>
#endif

using namespace calicenter;
using testing::HasSubstr;

namespace {

class OutputWriteMode : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(CALICENTER_TEST_OUTPUT_DIR));
        ASSERT_TRUE(dir_.isValid());
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QStringList entries() const {
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
    QTemporaryDir dir_{QStringLiteral(CALICENTER_TEST_OUTPUT_DIR "/write-mode-XXXXXX")};
};

cv::Mat noise() {
    cv::Mat matrix(24, 32, CV_8UC3);
    cv::randu(matrix, 0, 256);
    return matrix;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

#ifndef _WIN32

// A socket bound to a name in the file system, as a server leaves it.
class BoundSocket {
public:
    explicit BoundSocket(const QString& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd_ >= 0 && static_cast<size_t>(name.size()) < sizeof address.sun_path) {
            std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
            bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        }
    }
    ~BoundSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

struct ModeCase {
    const char* what;
    QString name;  // in the test's folder, or an absolute path that is only looked at
    WriteMode mode;
};
CALICENTER_PRINT_CASE(ModeCase)

TEST_F(OutputWriteMode, FollowsLinksAndWritesIntoWhatIsNotARegularFile) {
    ASSERT_TRUE(QFile(path("plain.png")).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));
    ASSERT_TRUE(makeFifo(path("fifo.png")));
    const BoundSocket socket(path("socket.png"));
    ASSERT_TRUE(socket.bound());
    ASSERT_TRUE(QFile::link(path("fifo.png"), path("link-to-fifo.png")));
    ASSERT_TRUE(QFile::link(path("plain.png"), path("link-to-plain.png")));
    ASSERT_TRUE(QFile::link(path("absent.png"), path("dangling.png")));
    // /dev/null is only looked at here, through a link of the test's own too.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), path("link-to-null.png")));
    for (const ModeCase& c : {ModeCase{"regular file", "plain.png", WriteMode::ThroughTemporaryFile},
                              ModeCase{"name not yet taken", "absent.png", WriteMode::ThroughTemporaryFile},
                              ModeCase{"folder", "folder", WriteMode::ThroughTemporaryFile},
                              ModeCase{"link to a regular file", "link-to-plain.png", WriteMode::ThroughTemporaryFile},
                              ModeCase{"dangling link", "dangling.png", WriteMode::ThroughTemporaryFile},
                              ModeCase{"fifo", "fifo.png", WriteMode::InPlace},
                              ModeCase{"link to a fifo", "link-to-fifo.png", WriteMode::InPlace},
                              ModeCase{"socket", "socket.png", WriteMode::InPlace},
                              ModeCase{"character device", "/dev/null", WriteMode::InPlace},
                              ModeCase{"link to a character device", "link-to-null.png", WriteMode::InPlace}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(writeModeFor(QDir(dir_.path()).filePath(c.name)), c.mode);
    }
}

// A write into a FIFO was a temporary file renamed over it: the FIFO became
// an ordinary file (as root, --overlay /dev/null replaced /dev/null).
TEST_F(OutputWriteMode, FifoIsWrittenIntoNotReplaced) {
    ASSERT_TRUE(makeFifo(path("fifo.png")));
    ASSERT_TRUE(QFile::link(path("fifo.png"), path("link.png")));
    const cv::Mat written = noise();
    for (const char* name : {"fifo.png", "link.png"}) {
        SCOPED_TRACE(name);
        FifoReader reader(path("fifo.png"));
        ASSERT_TRUE(reader.reading());
        QString reason;
        EXPECT_TRUE(writeMatrix(written, path(name), reason)) << reason.toStdString();
        const QByteArray& bytes = reader.bytes();
        ASSERT_FALSE(bytes.isEmpty()) << "nothing came through the FIFO";
        const cv::Mat back = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
        EXPECT_TRUE(samePixels(back, written));
        EXPECT_TRUE(isFifo(path("fifo.png")));
        EXPECT_TRUE(QFileInfo(path("link.png")).isSymLink());
        EXPECT_EQ(entries(), (QStringList{"fifo.png", "link.png"})) << "nothing is left beside it";
    }
}

TEST_F(OutputWriteMode, FailureToWriteIntoASocketIsAReasonAndLeavesIt) {
    const BoundSocket socket(path("socket.png"));
    ASSERT_TRUE(socket.bound());
    QString reason;
    EXPECT_FALSE(writeMatrix(noise(), path("socket.png"), reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(QFileInfo(path("socket.png")).isFile());
    EXPECT_EQ(entries(), QStringList{"socket.png"});
}

TEST_F(OutputWriteMode, PreflightAcceptsAFifoAndManyOutputsIntoIt) {
    ASSERT_TRUE(makeFifo(path("fifo.png")));
    EXPECT_EQ(targetProblem("--overlay", path("fifo.png")).toStdString(), "");
    EXPECT_EQ(pathCollision({}, {{"--overlay", path("fifo.png")}, {"--template", path("fifo.png")}}).toStdString(), "");
    // Two outputs renamed onto one regular file would still lose one.
    EXPECT_THAT(pathCollision({}, {{"--overlay", path("new.png")}, {"--template", path("new.png")}}).toStdString(),
                HasSubstr("name the same file"));
    // A FIFO the run reads is not written into.
    EXPECT_THAT(pathCollision({{"--image", path("fifo.png")}}, {{"--overlay", path("fifo.png")}}).toStdString(),
                HasSubstr("is the same file as --image"));
}

#endif

// A link to a regular file is followed: its target gets the new bytes and
// the link stays a link.
TEST_F(OutputWriteMode, LinkToARegularFileWritesItsTargetAndStays) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir("real"));
    QFile old(path("real/target.png"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older file");
    old.close();
    ASSERT_TRUE(QFile::link(path("real/target.png"), path("link.png")));
    const cv::Mat written = noise();
    QString reason;
    ASSERT_TRUE(writeMatrix(written, path("link.png"), reason)) << reason.toStdString();
    EXPECT_TRUE(QFileInfo(path("link.png")).isSymLink());
    EXPECT_TRUE(samePixels(cv::imread(path("real/target.png").toStdString(), cv::IMREAD_UNCHANGED), written));
}

}  // namespace

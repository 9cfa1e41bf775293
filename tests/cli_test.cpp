/*
 * Runs the command-line tool as a child process and judges it from outside: by exit status, the
 * JSON report on standard output, the lines on standard error and the files left in the test's
 * folder. A test writes its inputs there, takes a snapshot where nothing may change, runs the tool
 * and then compares. Parameterised fixtures combine Cli with a case table, so one body states the
 * rule and the table lists the inputs. Statuses 0 to 4 separate success, a false answer, a
 * refusal, a missing output and a measurement that found nothing.
 */
#include "scene.h"
#include "support/case_name.h"
#include "support/cli_process.h"
#include "support/pixels_near.h"

#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <map>

#ifndef _WIN32
#include "support/fifo_reader.h"

#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using testing::HasSubstr;

cv::Mat scene(int type) {
    // cv::Mat takes rows first, so this frame is 100 wide and 80 high, the order in which the
    // tool's messages and roiSize give it.
    cv::Mat image(80, 100, type);
    // CV_MAT_DEPTH drops the channel count, so CV_16UC3 gets the 16-bit range as CV_16UC1 does.
    // Noise also compresses badly, which the file-size cases rely on to get PNG files larger than
    // their limit.
    cv::randu(image, 0, CV_MAT_DEPTH(type) == CV_16U ? 60000 : 250);
    return image;
}

// Flattens the report's log into "level: text" strings, so that a test can compare a line or the
// whole log in one expression. A report without a log gives an empty list.
QStringList logTexts(const QJsonObject& report) {
    QStringList texts;
    for (const QJsonValue& line : report.value("log").toArray()) {
        texts << line.toObject().value("level").toString() + ": " + line.toObject().value("text").toString();
    }
    return texts;
}

struct FormatCase {
    const char* what;
    int type;
    bool picture;  // 16-bit frames give no picture
};
CALICENTER_PRINT_CASE(FormatCase)

class CliFormats : public Cli, public testing::WithParamInterface<FormatCase> {};

TEST_P(CliFormats, CalibratesTheFrameAsStored) {
    const FormatCase& c = GetParam();
    const cv::Mat frame = scene(c.type);
    const QString image = writeImage("frame.png", frame);
    // The centre's y of 40.5 shows that the report keeps the fraction. The square spans columns 40
    // to 60 and rows 30.5 to 50.5, well inside the frame, so only the picture can be missing.
    const CliResult result = run({"--image", image, "--circle", "50,40.5,10", "--overlay", path("overlay.png"),
                                  "--template", path("template.png")});
    // A 16-bit frame's overlay cannot be a picture: the run answered true, an output is missing.
    ASSERT_EQ(result.exitCode, c.picture ? 0 : 3) << result.err.toStdString();
    const QJsonObject report = result.json();
    EXPECT_TRUE(report.value("ok").toBool());
    EXPECT_EQ(report.value("center").toObject().value("x").toDouble(), 50.0);
    EXPECT_EQ(report.value("center").toObject().value("y").toDouble(), 40.5);
    EXPECT_EQ(report.value("template").toObject().value("width").toInt(), 20);
    EXPECT_EQ(report.value("template").toObject().value("height").toInt(), 20);
    EXPECT_EQ(logTexts(report).first(), "debug: start cali center");
    EXPECT_EQ(logTexts(report).last(), "debug: finish cali center");

    // IMREAD_UNCHANGED matters: by default imread converts to 8-bit BGR, which would hide the
    // depth and channel count checked here.
    const cv::Mat templ = cv::imread(path("template.png").toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(templ.empty());
    EXPECT_EQ(templ.depth(), frame.depth());
    // The template is cut from a grey version of the frame at the frame's own depth, so a 16-bit
    // colour frame gives a 16-bit template of one channel.
    EXPECT_EQ(templ.channels(), 1);

    if (c.picture) {
        EXPECT_EQ(report.value("image").toObject().value("width").toInt(), 100);
        EXPECT_EQ(report.value("image").toObject().value("height").toInt(), 80);
        const cv::Mat overlay = cv::imread(path("overlay.png").toStdString(), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(overlay.type(), CV_8UC3);
        // The arguments of at are row, then column, and the pixel is in BGR order. The dot has a
        // radius of 5, so (50, 40) is covered whichever way 40.5 is rounded.
        EXPECT_EQ(overlay.at<cv::Vec3b>(40, 50), cv::Vec3b(255, 0, 0));  // the blue dot
        EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    } else {
        EXPECT_TRUE(report.value("image").isNull());
        EXPECT_FALSE(QFile::exists(path("overlay.png")));
        EXPECT_EQ(result.errLines().size(), 1) << result.err.toStdString();
        const QString line = "--overlay " + path("overlay.png") + " not written";
        EXPECT_THAT(result.err.toStdString(), HasSubstr(line.toStdString()));
        // The failed conversion shows up twice: as a debug line in the report's log and as the
        // tool's own line on standard error.
        EXPECT_TRUE(logTexts(report).contains("debug: ERROR: Mat could not be converted to QImage."));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliFormats,
                         testing::Values(FormatCase{"grey", CV_8UC1, true}, FormatCase{"colour", CV_8UC3, true},
                                         FormatCase{"colour with alpha", CV_8UC4, true},
                                         FormatCase{"16 bit grey", CV_16UC1, false},
                                         FormatCase{"16 bit colour", CV_16UC3, false}),
                         CaseName());

TEST_F(Cli, ReadsTheWholeRecordFromJson) {
    const QString image = writeImage("frame.png", scene(CV_8UC3));
    // Each part of the record is put to use: the first region is of another kind and is passed
    // over with a warning, the radius of -8 gives a template 16 wide, the fourth value 99 is
    // ignored, and roiSize matches the 100 × 80 frame, width first.
    const QString roi = writeText("roi.json", R"({"regions": [[{"kind": 2, "values": [1, 2, 3]}],
        [{"kind": 1, "values": [30, 20.25, -8, 99]}]], "roiSize": [100, 80]})");
    const CliResult result = run({"--image", image, "--roi", roi});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QJsonObject report = result.json();
    EXPECT_EQ(report.value("center").toObject().value("x").toDouble(), 30.0);
    EXPECT_EQ(report.value("center").toObject().value("y").toDouble(), 20.25);
    EXPECT_EQ(report.value("template").toObject().value("width").toInt(), 16);
    EXPECT_TRUE(logTexts(report).contains("warning: circle count is more than 1"));
    EXPECT_THAT(result.err.toStdString(), HasSubstr("radius -8 is not positive"));
}

TEST_F(Cli, FailedRunAnswersOneAndSaysWhy) {
    const QString image = writeImage("frame.png", scene(CV_8UC1));
    // The record's width is 101 and the frame's is 100, so the run stops at the size check. The
    // log below therefore has no "finish" line.
    const QString roi = writeText("roi.json", R"({"regions": [[{"kind": 1, "values": [30, 20, 8]}]],
        "roiSize": [101, 80]})");
    const CliResult result = run({"--image", image, "--roi", roi, "--overlay", path("overlay.png")});
    EXPECT_EQ(result.exitCode, 1);
    const QJsonObject report = result.json();
    // The default of true makes a report without "ok" fail this check; a plain toBool() would read
    // a missing key as false and pass.
    EXPECT_FALSE(report.value("ok").toBool(true));
    EXPECT_TRUE(report.value("center").isNull());
    EXPECT_TRUE(report.value("template").isNull());
    EXPECT_TRUE(report.value("image").isNull());
    EXPECT_EQ(logTexts(report), QStringList({"debug: start cali center", "warning: img size not compare"}));
    EXPECT_FALSE(QFile::exists(path("overlay.png")));
    EXPECT_THAT(result.err.toStdString(), HasSubstr("not written: the run answered false"));
}

// A record without a circle the module can take is the module's to judge: it
// runs, answers false, and the tool says why in words.
struct NoCircleCase {
    const char* what;
    const char* record;
};
CALICENTER_PRINT_CASE(NoCircleCase)

class CliNoUsableCircle : public Cli, public testing::WithParamInterface<NoCircleCase> {};

TEST_P(CliNoUsableCircle, RunsAndAnswersOneWithTheReason) {
    const QString image = writeImage("frame.png", scene(CV_8UC1));
    // The record itself is well formed in each case, so the tool does not refuse it with status 2.
    // The module runs and its false answer becomes status 1.
    const QString roi = writeText("roi.json", GetParam().record);
    const CliResult result = run({"--image", image, "--roi", roi});
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    EXPECT_FALSE(result.json().value("ok").toBool(true));
    EXPECT_TRUE(logTexts(result.json()).contains("warning: no circle count"));
    // The module's warning stays in the report's log. Standard error carries just the tool's own
    // sentence.
    ASSERT_EQ(result.errLines().size(), 1) << result.err.toStdString();
    EXPECT_THAT(result.err.toStdString(), HasSubstr("no circle to calibrate on"));
}

// The second case does contain a complete circle, but not at the start of its region, and only a
// region's first entry is considered.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliNoUsableCircle,
    testing::Values(NoCircleCase{"no regions", R"({"regions": []})"},
                    NoCircleCase{"no region starts with a circle",
                                 R"({"regions": [[{"kind": 2, "values": [1, 2, 3]},
                                                  {"kind": 1, "values": [5, 5, 2]}]]})"},
                    NoCircleCase{"circle of two values", R"({"regions": [[{"kind": 1, "values": [40, 30]}]]})"},
                    NoCircleCase{"empty region", R"({"regions": [[]]})"}),
    CaseName());

// What the module's contract settles goes to it as given, with one line each.
struct WarningCase {
    const char* what;
    const char* circle;
    const char* warning;
    int status;
};
CALICENTER_PRINT_CASE(WarningCase)

class CliCircleWarnings : public Cli, public testing::WithParamInterface<WarningCase> {};

TEST_P(CliCircleWarnings, GoToTheModuleWithOneWarningLine) {
    const WarningCase& c = GetParam();
    // The size 384 × 303 is quoted in the expected messages below, so changing it here means
    // changing them too.
    const QString image = writeImage("frame.png", cv::Mat(303, 384, CV_8UC1, cv::Scalar(90)));
    // Neither --overlay nor --template is given. A circle that yields no template therefore leaves
    // no requested output missing, and the status can stay 0.
    const CliResult result = run({"--image", image, "--circle", c.circle});
    EXPECT_EQ(result.exitCode, c.status) << result.err.toStdString();
    EXPECT_TRUE(result.json().value("ok").toBool());
    ASSERT_EQ(result.errLines().size(), 1) << result.err.toStdString();
    EXPECT_THAT(result.err.toStdString(), HasSubstr(c.warning));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliCircleWarnings,
    testing::Values(WarningCase{"zero radius", "100,100,0", "radius 0 is not positive", 0},
                    WarningCase{"negative radius", "100,100,-20", "radius -20 is not positive", 0},
                    WarningCase{"centre left of the frame", "-1,100,0.25",
                                "the circle's centre lies outside the 384 × 303 frame", 0},
                    WarningCase{"centre below the frame", "100,303.5,0.25",
                                "the circle's centre lies outside the 384 × 303 frame", 0}),
    CaseName());

TEST_F(Cli, RadiusAndCentreWarnOnceEach) {
    const QString image = writeImage("frame.png", scene(CV_8UC1));
    // The radius and the centre are checked independently, so one circle can raise both warnings.
    // The leading minus sign must also be taken as part of the option's value and not as another
    // option.
    const CliResult result = run({"--image", image, "--circle", "-5,-5,-1"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errLines().size(), 2) << result.err.toStdString();
}

// Coordinates print as the shortest text that reads back as the module's float.
TEST_F(Cli, CentrePrintsAsTheFloatTheModuleHolds) {
    const QString image = writeImage("frame.png", cv::Mat(480, 640, CV_8UC1, cv::Scalar(9)));
    const CliResult result = run({"--image", image, "--circle", "347.6,0.1,5"});
    // The raw text is compared because parsing the JSON would hide how the numbers are spelt. The
    // float nearest to 347.6 is about 347.600006; printed with a double's digits it would show
    // that tail, while the shortest text that reads back as the same float is 347.6.
    EXPECT_THAT(result.out.toStdString(), HasSubstr(R"("center":{"x":347.6,"y":0.1})"));
}

TEST_F(Cli, SampleWritesNothingUnlessAsked) {
    const auto before = snapshot();
    // Without arguments the tool runs on its built-in sample scene. The equal snapshots show that
    // this leaves no file behind.
    const CliResult result = run({});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.json().value("ok").toBool());
    EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Cli, SavedSampleFrameRunsAsTheReadmeSays) {
    // The names are relative here and are read back through path() below, so the tool has to run
    // with the test's folder as its working directory.
    const CliResult sample = run({"--save-sample-frame", "frame.png", "--overlay", "sample-overlay.png"});
    ASSERT_EQ(sample.exitCode, 0) << sample.err.toStdString();
    EXPECT_EQ(cv::imread(path("sample-overlay.png").toStdString()).size(), cv::Size(640, 480));
    const cv::Mat frame = cv::imread(path("frame.png").toStdString(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(frame.type(), CV_8UC3);
    EXPECT_EQ(frame.size(), cv::Size(640, 480));

    // These numbers are the sample's own circle, written out. Run on the saved frame they must
    // reproduce the sample's centre exactly, and the radius of 80 gives a template of 2 × 80 = 160
    // on each side.
    const CliResult own = run({"--image", "frame.png", "--circle", "320.5,240.25,80", "--overlay", "overlay.png",
                               "--template", "template.png"});
    ASSERT_EQ(own.exitCode, 0) << own.err.toStdString();
    EXPECT_EQ(own.json().value("center"), sample.json().value("center"));
    EXPECT_EQ(cv::imread(path("template.png").toStdString(), cv::IMREAD_UNCHANGED).size(), cv::Size(160, 160));
}

TEST_F(Cli, OverwritesAnUnrelatedFileAsCpDoes) {
    const QString image = writeImage("frame.png", scene(CV_8UC1));
    // The old content is plain text, so reading back a 20 × 20 picture proves that the file was
    // replaced and not left alone or appended to.
    writeText("old.png", "an older file of that name");
    const CliResult result = run({"--image", image, "--circle", "50,40,10", "--template", path("old.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(cv::imread(path("old.png").toStdString(), cv::IMREAD_UNCHANGED).size(), cv::Size(20, 20));
}

TEST_F(Cli, VersionAndHelp) {
    const CliResult version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_THAT(version.out.toStdString(), HasSubstr(CALICENTER_VERSION));
    const CliResult help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--image", "--circle", "--roi", "--overlay", "--template", "--save-sample-frame",
                               "--module", "--verbose", "--refine", "--find", "--refined-overlay"}) {
        EXPECT_THAT(help.out.toStdString(), HasSubstr(option));
    }
    // The line break and indent in each string tie the match to the start of a row in the status
    // table, so a digit elsewhere in the help cannot satisfy it.
    for (const char* status : {"\n  0  the run answered true", "\n  1  the run answered false", "\n  2  refused",
                               "\n  3  the run answered true but", "\n  4  a requested measurement found nothing"}) {
        EXPECT_THAT(help.out.toStdString(), HasSubstr(status));
    }
}

// The bytes of a PNG that announces a size of its header's choosing, with a
// token of pixel data: enough for OpenCV to read the header and weigh the size.
quint32 crc32(const QByteArray& bytes) {
    // This is the CRC-32 that PNG uses: the register starts with all bits set, takes the low bit
    // of each byte first and is inverted at the end. OpenCV's PNG reader compares it with the
    // value stored after each chunk, so a wrong sum would get the file rejected for damage before
    // its size is considered.
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // The cast matters where char is signed: 0x89 would otherwise widen to 0xffffff89 and flip
        // the upper 24 bits of the register as well.
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            // A conditional xor without a branch. If the low bit is 1, 0 - 1 wraps to all ones and
            // the polynomial is applied; if it is 0, the mask is 0 and only the shift remains.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Builds length, type, data and checksum in that order. The length counts the data alone, while
// the checksum covers type and data. The type must have exactly four letters, since nothing here
// pads or checks it.
QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray chunk;
    QDataStream stream(&chunk, QIODevice::WriteOnly);
    const QByteArray typed = QByteArray(type) + data;
    // QDataStream writes integers big-endian by default, which is the byte order PNG requires.
    stream << static_cast<quint32>(data.size());
    // Raw writing is needed because streaming a QByteArray with << would put a length of its own
    // in front of the bytes.
    stream.writeRawData(typed.constData(), typed.size());
    stream << crc32(typed);
    return chunk;
}

QByteArray pngHeaderOnly(quint32 width, quint32 height) {
    QByteArray header;
    QDataStream stream(&header, QIODevice::WriteOnly);
    // Two 4-byte sizes and five single bytes make the 13 bytes of an IHDR chunk: 8 bits per
    // sample, colour type 0 for grey, then compression, filter and interlace methods, all 0.
    stream << width << height << quint8(8) << quint8(0) << quint8(0) << quint8(0) << quint8(0);
    // The explicit lengths keep embedded zero bytes. Without the 8, the pixel data below would end
    // at its first zero, after three bytes.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + pngChunk("IEND", {});
}

struct BadInputCase {
    const char* what;
    QStringList arguments;  // "@name" stands for a file of that name in the test's folder
    const char* message;
    // NAME=value entries for the child process. The default lets the cases that need none leave
    // the field out.
    QStringList environment = {};
};
CALICENTER_PRINT_CASE(BadInputCase)

class CliBadInput : public Cli, public testing::WithParamInterface<BadInputCase> {};

TEST_P(CliBadInput, IsOneLineOnStandardErrorWithStatusTwo) {
    const BadInputCase& c = GetParam();
    // Every case gets the complete set of files, so a table entry can name any of them without
    // setup of its own.
    const QString frame = writeImage("frame.png", scene(CV_8UC3));
    writeImage("frame16.png", scene(CV_16UC1));
    writeText("not-an-image.png", "plain text, not pixels");
    writeText("empty.png", "");
    QFile png(frame);
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    // Half of the file still has the PNG header, so the format is recognised and the fault lies in
    // the pixel data, unlike the plain-text file above.
    writeText("truncated.png", png.readAll().left(static_cast<int>(png.size() / 2)));
    // 40000 × 28750 is 1,150,000,000 pixels, above the limit of 1,073,741,824 named in the
    // expected message. Only the header claims that size, so the test needs neither the memory nor
    // the disk space.
    writeText("gigapixel.png", pngHeaderOnly(40000, 28750));
    std::vector<uchar> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", scene(CV_8UC3), jpeg));
    const QByteArray wholeJpeg(reinterpret_cast<const char*>(jpeg.data()), static_cast<int>(jpeg.size()));
    // Dropping the last quarter removes the end marker but leaves the header, so the file is still
    // recognised as a JPEG.
    writeText("truncated.jpg", wholeJpeg.left(wholeJpeg.size() * 3 / 4));
    // The closing brace is missing. The case that combines --circle with --roi uses this record
    // too and expects the complaint about the options, so that check has to come before the record
    // is parsed.
    writeText("malformed.json", R"({"regions": [[{"kind": 1, "values": [1, 2, 3]}])");
    writeText("top-array.json", R"([1, 2, 3])");
    writeText("regions-object.json", R"({"regions": {}})");
    writeText("kind-text.json", R"({"regions": [[{"kind": "circle", "values": [1, 2, 3]}]]})");
    writeText("kind-fraction.json", R"({"regions": [[{"kind": 1.5, "values": [1, 2, 3]}]]})");
    writeText("value-text.json", R"({"regions": [[{"kind": 1, "values": [1, "2", 3]}]]})");
    // 1e40 is an ordinary double but lies above the largest float, about 3.4e38. It would become
    // infinite if it were narrowed without a check.
    writeText("value-beyond-float.json", R"({"regions": [[{"kind": 1, "values": [1, 2, 1e40]}]]})");
    writeText("misspelt-key.json", R"({"regions": [[{"kind": 1, "values": [1, 2, 3]}]], "roisize": [100, 80]})");
    writeText("shape-key.json", R"({"regions": [[{"kind": 1, "value": [1, 2, 3]}]]})");
    writeText("roisize-big.json", R"({"regions": [], "roiSize": [65536, 10]})");
    writeText("roisize-short.json", R"({"regions": [], "roiSize": [10]})");
    writeText("roi.json", R"({"regions": [[{"kind": 1, "values": [50, 40, 10]}]]})");
    // OpenCV can store and read 64-bit float TIFF files, so this frame passes the reading stage
    // and fails later, inside the module, with an OpenCV exception.
    cv::Mat deep(60, 80, CV_64FC1, cv::Scalar(0.5));
    writeImage("deep.tiff", deep);
    ASSERT_TRUE(QDir(dir_.path()).mkdir("sub"));
    ASSERT_TRUE(QFile::link(frame, path("link-to-frame.png")));
    // QFile::link takes the target first. The target need not exist, so this and the next link
    // dangle on purpose: one points into a folder that is missing, the other at a file that could
    // be created.
    ASSERT_TRUE(QFile::link(path("missing/o.png"), path("link-into-missing.png")));
    ASSERT_TRUE(QFile::link(path("new.png"), path("link-to-new.png")));
    // QFile::link makes symbolic links, so the hard link goes through std::filesystem. It has no
    // target path to follow; only the file's identity shows that both names are one file.
    std::filesystem::create_hard_link(QFile::encodeName(frame).toStdString(),
                                      QFile::encodeName(path("hard-frame.png")).toStdString());
    QStringList arguments = inFolder(c.arguments);
    // Outputs that a refused command must not write.
    if (!c.arguments.contains("--overlay")) {
        arguments << "--overlay" << path("overlay.png");
    }
    if (!c.arguments.contains("--template")) {
        arguments << "--template" << path("template.png");
    }
    // Taken after the last input is written and right before the run, so any difference afterwards
    // is the tool's doing.
    const auto before = snapshot();

    // The second argument is a command to run the tool under, empty here; the third adds
    // environment variables.
    const CliResult result = run(arguments, {}, c.environment);
    EXPECT_EQ(result.exitCode, 2);
    // A refusal prints no report at all, so whoever reads standard output does not get a partial
    // JSON object.
    EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    ASSERT_EQ(result.errLines().size(), 1) << result.err.toStdString();
    EXPECT_THAT(result.err.toStdString(), HasSubstr(c.message));
    EXPECT_EQ(snapshot(), before) << "a file was created or changed";
}

// A complete, acceptable command on its own: the circle spans columns 40 to 60 and rows 30 to 50
// of a 100 × 80 frame. Whatever a case appends is therefore the reason for the refusal.
const QStringList kFrame{"--image", "@frame.png", "--circle", "50,40,10"};

// What the system loader says of a short text file given as a module.
#ifdef __linux__
const char* const kNotAModuleReason = "not-an-image.png: file too short";
#else
// The loader's wording differs between systems, so elsewhere only the file name and the colon are
// required.
const char* const kNotAModuleReason = "not-an-image.png: ";
#endif
const QStringList kFrame16{"--image", "@frame16.png", "--circle", "50,40,10"};

// Messages are matched as substrings and must name the real cause. For example, -1e400 overflows
// even a double, yet it is reported as beyond the largest float, whereas a typed inf is "not
// finite". The limit of 1000 pixels refuses the ordinary frame because 100 × 80 is 8000. The
// same-file cases reach one file by another spelling, a symbolic link, a hard link and a link to a
// file that does not exist yet, so comparing names as text would not be enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliBadInput,
    testing::Values(
        BadInputCase{"missing image", {"--image", "@absent.png", "--circle", "1,2,3"}, "no such file"},
        BadInputCase{"image is a folder", {"--image", "@sub", "--circle", "1,2,3"}, "it is a folder, not a file"},
        BadInputCase{"not an image", {"--image", "@not-an-image.png", "--circle", "1,2,3"},
                     "not an image OpenCV can read"},
        BadInputCase{"empty image file", {"--image", "@empty.png", "--circle", "1,2,3"}, "the file is empty"},
        BadInputCase{"truncated png", {"--image", "@truncated.png", "--circle", "1,2,3"},
                     "its PNG data is truncated or damaged"},
        BadInputCase{"truncated jpeg", {"--image", "@truncated.jpg", "--circle", "1,2,3"},
                     "its JPEG data is truncated (it ends before the image's end marker)"},
        BadInputCase{"gigapixel png", {"--image", "@gigapixel.png", "--circle", "1,2,3"},
                     "more pixels than OpenCV reads (1073741824, from OPENCV_IO_MAX_IMAGE_PIXELS); set "
                     "OPENCV_IO_MAX_IMAGE_PIXELS to raise the limit"},
        BadInputCase{"pixel limit from the environment", kFrame, "(1000, from OPENCV_IO_MAX_IMAGE_PIXELS)",
                     {"OPENCV_IO_MAX_IMAGE_PIXELS=1000"}},
        BadInputCase{"two numbers", {"--image", "@frame.png", "--circle", "1,2"}, "three numbers"},
        BadInputCase{"circle in separate words was taken for frames",
                     {"--image", "@frame.png", "--circle", "10", "20", "30"},
                     "--circle takes X,Y,R in one word, with commas: --circle 10,20,30, not --circle 10 20 30"},
        BadInputCase{"circle in separate words with a negative one was taken for options",
                     {"--image", "@frame.png", "--circle=10", "-20", "30"}, "--circle 10,-20,30, not"},
        BadInputCase{"text for a number", {"--image", "@frame.png", "--circle", "a,b,c"}, "x 'a' is not a number"},
        BadInputCase{"nan", {"--image", "@frame.png", "--circle", "nan,2,3"}, "--circle: x is not finite"},
        BadInputCase{"infinite radius", {"--image", "@frame.png", "--circle", "1,2,inf"},
                     "--circle: radius is not finite"},
        BadInputCase{"radius beyond float", {"--image", "@frame.png", "--circle", "1,2,1e40"},
                     "--circle: radius 1e40 is beyond the largest float"},
        BadInputCase{"y beyond double", {"--image", "@frame.png", "--circle", "1,-1e400,3"},
                     "--circle: y -1e400 is beyond the largest float"},
        BadInputCase{"circle and roi", kFrame + QStringList{"--roi", "@malformed.json"},
                     "exactly one of"},
        BadInputCase{"neither circle nor roi", {"--image", "@frame.png"}, "exactly one of"},
        BadInputCase{"malformed json", {"--image", "@frame.png", "--roi", "@malformed.json"}, "malformed JSON"},
        BadInputCase{"top level array", {"--image", "@frame.png", "--roi", "@top-array.json"}, "not an object"},
        BadInputCase{"regions an object", {"--image", "@frame.png", "--roi", "@regions-object.json"},
                     "regions is missing or not an array"},
        BadInputCase{"kind as text", {"--image", "@frame.png", "--roi", "@kind-text.json"},
                     "regions[0][0].kind is not a 32-bit integer"},
        BadInputCase{"fractional kind", {"--image", "@frame.png", "--roi", "@kind-fraction.json"},
                     "regions[0][0].kind"},
        BadInputCase{"value as text", {"--image", "@frame.png", "--roi", "@value-text.json"},
                     "regions[0][0].values[1] is not a number"},
        BadInputCase{"record value beyond float", {"--image", "@frame.png", "--roi", "@value-beyond-float.json"},
                     "regions[0][0].values[2] 1e+40 is beyond the largest float"},
        BadInputCase{"misspelt roiSize", {"--image", "@frame.png", "--roi", "@misspelt-key.json"},
                     "unknown key \"roisize\" at the top level (known keys: regions, roiSize)"},
        BadInputCase{"misspelt values", {"--image", "@frame.png", "--roi", "@shape-key.json"},
                     "unknown key \"value\" in regions[0][0] (known keys: kind, values)"},
        BadInputCase{"roi side too large", {"--image", "@frame.png", "--roi", "@roisize-big.json"}, "roiSize[0]"},
        BadInputCase{"roi size short", {"--image", "@frame.png", "--roi", "@roisize-short.json"}, "roiSize"},
        BadInputCase{"missing roi file", {"--image", "@frame.png", "--roi", "@absent.json"}, "no such file"},
        BadInputCase{"module that is not a module",
                     kFrame + QStringList{"--module", "@not-an-image.png"},
                     kNotAModuleReason},
        BadInputCase{"missing module as given", kFrame + QStringList{"--module", "nowhere/libx.so"},
                     "cannot load module nowhere/libx.so: no such file"},
        BadInputCase{"module is a folder", kFrame + QStringList{"--module", "/"},
                     "cannot load module /: it is a folder"},
        BadInputCase{"unknown option", {"--frobnicate"}, "frobnicate"},
        BadInputCase{"empty overlay name dropped the overlay", kFrame + QStringList{"--overlay", ""},
                     "--overlay needs a value, got an empty one"},
        BadInputCase{"empty template name dropped the template", kFrame + QStringList{"--template", ""},
                     "--template needs a value, got an empty one"},
        BadInputCase{"empty sample frame name", {"--save-sample-frame", ""}, "--save-sample-frame needs a value"},
        BadInputCase{"depth the module cannot convert",
                     {"--image", "@deep.tiff", "--circle", "30,20,5", "--template", "@t.tiff"},
                     "OpenCV exception"},
        BadInputCase{"exception of no standard type",
                     kFrame + QStringList{"--module", CALICENTER_THROWING_MODULE},
                     "the module raised an exception that is not a std::exception"},
        BadInputCase{"overlay without a writer", kFrame + QStringList{"--overlay", "@o.xyz"},
                     "no picture writer for .xyz"},
        BadInputCase{"overlay without an extension", kFrame + QStringList{"--overlay", "@o"},
                     "no extension"},
        BadInputCase{"template without a writer",
                     kFrame + QStringList{"--template", "@t.xyz"},
                     "no OpenCV writer for .xyz"},
        BadInputCase{"overlay in a missing folder",
                     kFrame + QStringList{"--overlay", "@missing/o.png"}, "does not exist"},
        BadInputCase{"overlay onto a folder", kFrame + QStringList{"--overlay", "@sub"},
                     "it is a folder"},
        BadInputCase{"overlay through a dangling link into a missing folder was found only after the run",
                     kFrame + QStringList{"--overlay", "@link-into-missing.png"}, "missing does not exist"},
        BadInputCase{"16 bit template as jpg", kFrame16 + QStringList{"--template", "@t.jpg"},
                     ".jpg cannot hold 16-bit grey pixels"},
        BadInputCase{"16 bit template as webp",
                     kFrame16 + QStringList{"--template", "@t.webp"},
                     ".webp cannot hold 16-bit grey pixels"},
        BadInputCase{"16 bit template as bmp", kFrame16 + QStringList{"--template", "@t.bmp"},
                     ".bmp cannot hold 16-bit grey pixels"},
        BadInputCase{"8 bit template as pfm", kFrame + QStringList{"--template", "@t.pfm"},
                     ".pfm cannot hold 8-bit grey pixels"},
        BadInputCase{"overlay as pbm", kFrame + QStringList{"--overlay", "@o.pbm"},
                     ".pbm does not hold 8-bit colour"},
        BadInputCase{"overlay onto the input", kFrame + QStringList{"--overlay", "@frame.png"},
                     "is the same file as --image"},
        BadInputCase{"overlay onto a link to the input",
                     kFrame + QStringList{"--overlay", "@link-to-frame.png"},
                     "is the same file as --image"},
        BadInputCase{"template onto the input spelt another way",
                     kFrame + QStringList{"--template", "@sub/../frame.png"},
                     "is the same file as --image"},
        BadInputCase{"template onto a hard link to the input",
                     kFrame + QStringList{"--template", "@hard-frame.png"},
                     "is the same file as --image"},
        BadInputCase{"overlay onto the region record",
                     {"--image", "@frame.png", "--roi", "@roi.json", "--overlay", "@roi.json"},
                     "is the same file as --roi"},
        BadInputCase{"overlay and template one new file",
                     kFrame + QStringList{"--overlay", "@new.png", "--template",
                      "@sub/../new.png"},
                     "name the same file"},
        BadInputCase{"find and a circle", kFrame + QStringList{"--find"},
                     "--image needs exactly one of --circle, --roi and --find"},
        BadInputCase{"find without an image", {"--find"}, "--find goes with --image"},
        BadInputCase{"refined overlay without a writer", kFrame + QStringList{"--refined-overlay", "@r.xyz"},
                     "cannot write --refined-overlay"},
        BadInputCase{"refined overlay onto the input", kFrame + QStringList{"--refined-overlay", "@frame.png"},
                     "is the same file as --image"},
        BadInputCase{"refined overlay and overlay one file",
                     kFrame + QStringList{"--overlay", "@new.png", "--refined-overlay", "@new.png"},
                     "name the same file"},
        BadInputCase{"refined overlay twice",
                     kFrame + QStringList{"--refined-overlay", "@a.png", "--refined-overlay", "@b.png"},
                     "--refined-overlay given more than once"},
        BadInputCase{"overlay through a link to the template not yet written was not seen",
                     kFrame + QStringList{"--overlay", "@link-to-new.png", "--template", "@new.png"},
                     "name the same file"},
        BadInputCase{"sample frame with an image", {"--image", "@frame.png", "--circle", "1,2,3",
                                                    "--save-sample-frame", "@f.png"},
                     "--save-sample-frame goes with the sample"},
        BadInputCase{"sample frame as pgm", {"--save-sample-frame", "@f.pgm"}, ".pgm cannot hold 8-bit colour pixels"}),
    CaseName());

// Status 3: the run answered true, an output could not be written. Each
// missing output has its line; the others are written whole.
struct MissingOutputCase {
    const char* what;
    int frameType;
    const char* circle;
    // The order counts: the i-th line on standard error is matched with the i-th option here, the
    // overlay before the template.
    QStringList missing;   // options whose files must not exist
    QStringList written;   // options whose files must read back whole
    const char* reason;
    int fileSizeLimitKiB = 0;  // as the shell's ulimit -f sets it; 0 for none
};
CALICENTER_PRINT_CASE(MissingOutputCase)

class CliMissingOutput : public Cli, public testing::WithParamInterface<MissingOutputCase> {};

TEST_P(CliMissingOutput, AnswersThreeAndWritesTheRest) {
    const MissingOutputCase& c = GetParam();
    const QString image = writeImage("frame.png", scene(c.frameType));
    // Looked up with at(), which throws for an option that is not listed, so a misspelt name in
    // the table ends the test instead of passing unnoticed.
    const std::map<QString, QString> files{{"--overlay", path("overlay.png")}, {"--template", path("template.png")}};
    QStringList prefix;
    if (c.fileSizeLimitKiB > 0) {
#ifdef _WIN32
        GTEST_SKIP() << "the file-size limit is set through a POSIX shell";
#endif
        // Ignoring SIGXFSZ makes a write beyond the limit fail with EFBIG, as a full disk fails with ENOSPC.
        const QString limited = QStringLiteral("trap '' XFSZ; ulimit -f %1; exec \"$0\" \"$@\"");
        // Bash assigns the words after the script to $0, $1 and so on. With the tool's path as $0
        // and its arguments as "$@", exec replaces the shell by the tool, which inherits both the
        // limit and the ignored signal and whose exit status is the one the test sees.
        prefix = QStringList{"/bin/bash", "-c", limited.arg(c.fileSizeLimitKiB)};
    }
    const CliResult result = run({"--image", image, "--circle", c.circle, "--overlay", files.at("--overlay"),
                                  "--template", files.at("--template")},
                                 prefix);
    EXPECT_EQ(result.exitCode, 3) << result.err.toStdString();
    EXPECT_TRUE(result.json().value("ok").toBool()) << result.out.toStdString();
    // An assertion and not an expectation, because the loop below indexes the lines by the entries
    // of missing.
    ASSERT_EQ(result.errLines().size(), c.missing.size()) << result.err.toStdString();
    for (int i = 0; i < c.missing.size(); ++i) {
        const std::string line = result.errLines().at(i).toStdString();
        const QString& option = c.missing.at(i);
        EXPECT_THAT(line, HasSubstr((option + " " + files.at(option) + " not written").toStdString()));
        EXPECT_THAT(line, HasSubstr(c.reason));
        EXPECT_FALSE(QFile::exists(files.at(c.missing.at(i))));
    }
    for (const QString& option : c.written) {
        // Decoding the file checks more than its existence: a picture cut off before its pixel
        // data would come back empty.
        EXPECT_FALSE(cv::imread(files.at(option).toStdString(), cv::IMREAD_UNCHANGED).empty()) << option.toStdString();
    }
    // Nothing half-written is left beside the outputs.
    EXPECT_EQ(static_cast<int>(snapshot().size()), 1 + c.written.size());
}

// A centre at column 95 with radius 10 needs column 105 of a frame 100 wide, so no template can be
// cut. Under the 4 KiB limit the noisy colour overlay, 100 × 80 × 3 = 24000 bytes of pixels, is
// too large, while the 6 × 6 template fits. Under 2 KiB the 60 × 60 template, 3600 bytes of noise,
// fails as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliMissingOutput,
    testing::Values(MissingOutputCase{"16 bit frame gives no picture", CV_16UC1, "50,40,10", {"--overlay"},
                                      {"--template"}, "the module gave no picture"},
                    MissingOutputCase{"square leaves the frame", CV_8UC3, "95,40,10", {"--template"}, {"--overlay"},
                                      "no template could be cut"},
                    MissingOutputCase{"both", CV_16UC1, "95,40,10", {"--overlay", "--template"}, {}, "not written"},
                    MissingOutputCase{"write fails", CV_8UC3, "50,40,3", {"--overlay"}, {"--template"},
                                      "File too large", 4},
                    // Files smaller than QSaveFile's buffer meet the limit only when they are committed.
                    MissingOutputCase{"small files cut short at commit", CV_8UC3, "50,40,30",
                                      {"--overlay", "--template"}, {}, "File too large", 2}),
    CaseName());

#ifdef __linux__
// A report redirected onto a full disk used to be lost with status 0.
TEST_F(Cli, ReportLostOnAFullStandardOutputIsNotSuccess) {
    const QString image = writeImage("frame.png", scene(CV_8UC3));
    // On Linux every write to /dev/full fails with "No space left on device". Only standard output
    // is redirected there, so the overlay must still be written and standard error can still carry
    // the explanation.
    const QStringList toFullDisk{"/bin/bash", "-c", "exec \"$0\" \"$@\" > /dev/full"};
    const CliResult result =
        run({"--image", image, "--circle", "50,40,10", "--overlay", path("overlay.png")}, toFullDisk);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.errLines(),
              QStringList{"cali-center: the report was not written to standard output: No space left on device"});
    EXPECT_EQ(cv::imread(path("overlay.png").toStdString()).size(), cv::Size(100, 80));
}
#endif

// Root writes anywhere, so a folder without write permission is tried as an
// unprivileged user.
TEST_F(CliUnprivileged, RefusesAFolderItCannotWriteTo) {
    const QString image = writeImage("frame.png", scene(CV_8UC1));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("locked"));
    // Readable and enterable for everyone but writable for no one. The permissions for others are
    // included because the tool runs as a different user from the one who made the folder.
    ASSERT_TRUE(QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                          QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("open"));
    ASSERT_TRUE(QFile::setPermissions(path("open"), QFile::ReadOther | QFile::WriteOther | QFile::ExeOther |
                                                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    writeText("open/kept.png", "a file its owner keeps");
    // The folder around this file accepts new files, so a temporary file renamed over it would
    // succeed. The refusal has to come from the permissions of the file itself.
    ASSERT_TRUE(QFile::setPermissions(path("open/kept.png"), QFile::ReadOwner | QFile::ReadOther));
    // Both refusals are compared with this one snapshot, so neither the protected file nor either
    // folder may have changed after the two runs.
    const auto before = snapshot();

    const CliResult folder =
        runUnprivileged({"--image", image, "--circle", "50,40,10", "--overlay", path("locked/o.png")});
    EXPECT_EQ(folder.exitCode, 2);
    EXPECT_EQ(folder.errLines(), QStringList{"cali-center: cannot write --overlay " + path("locked/o.png") +
                                             ": the folder " + path("locked") + " is not writable"});
    const CliResult file =
        runUnprivileged({"--image", image, "--circle", "50,40,10", "--template", path("open/kept.png")});
    EXPECT_EQ(file.exitCode, 2);
    EXPECT_THAT(file.err.toStdString(), HasSubstr("the file exists and is not writable"));
    EXPECT_EQ(snapshot(), before);
}

// The module's lines said why, but the tool said nothing in words.
TEST_F(Cli, RoiSizeOtherThanTheFramesAnswersOneWithALineSayingSo) {
    const QString image = writeImage("frame.png", scene(CV_8UC1));
    const QString roi = writeText("roi.json", R"({"regions": [[{"kind": 1, "values": [30, 20, 8]}]],
        "roiSize": [101, 80]})");
    const CliResult result = run({"--image", image, "--roi", roi});
    EXPECT_EQ(result.exitCode, 1);
    // No output is requested, so this explanation is the only line. It gives both sizes, width
    // first, which shows that 101 and 100 are the pair that differs.
    EXPECT_EQ(result.errLines(),
              QStringList{"cali-center: the run answered false: the record's roiSize is 101 × 80 and the frame is "
                          "100 × 80; the module takes only frames of roiMat's size"});
    EXPECT_EQ(logTexts(result.json()), QStringList({"debug: start cali center", "warning: img size not compare"}));
}

#ifndef _WIN32
// Opens a folder again when the test is done, so that it can be removed.
struct PermissionsRestored {
    QString path;
    QFile::Permissions permissions;
    // Runs also when an ASSERT leaves the test early. Without it the folder could stay closed and
    // its removal could fail.
    ~PermissionsRestored() { QFile::setPermissions(path, permissions); }
};

struct UnreachableCase {
    const char* what;
    QStringList arguments;  // "@name": a file of the test's folder
    const char* message;    // after the path
};
CALICENTER_PRINT_CASE(UnreachableCase)

// A file under a folder its user cannot enter was reported as missing.
TEST_F(CliUnprivileged, FileUnderAFolderItCannotEnterIsPermissionDeniedNotMissing) {
    const QString image = writeImage("frame.png", scene(CV_8UC1));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("closed"));
    writeImage("closed/frame.png", scene(CV_8UC1));
    writeText("closed/roi.json", R"({"regions": [[{"kind": 1, "values": [50, 40, 10]}]]})");
    writeText("closed/clip.mkv", "read only once the folder is entered");
    // The current permissions have to be read before they are taken away, so this object must be
    // created ahead of the next statement. The files inside are written earlier still, while the
    // folder is open.
    const PermissionsRestored restored{path("closed"), QFile::permissions(path("closed"))};
    // An empty set of permissions lets no ordinary user enter or list the folder. Root would pass
    // regardless, which is why the tool is started unprivileged.
    ASSERT_TRUE(QFile::setPermissions(path("closed"), {}));
    for (const UnreachableCase& c :
         {UnreachableCase{"frame", {"--image", "@closed/frame.png", "--circle", "50,40,10"},
                          "cannot read image @closed/frame.png: permission denied"},
          UnreachableCase{"region record", {"--image", "@frame.png", "--roi", "@closed/roi.json"},
                          "cannot read @closed/roi.json: permission denied"},
          UnreachableCase{"video", {"--circle", "50,40,10", "--video", "@closed/clip.mkv"},
                          "cannot read video @closed/clip.mkv: permission denied"},
          UnreachableCase{"folder of frames", {"--circle", "50,40,10", "@closed"},
                          "cannot list the folder @closed: permission denied"}}) {
        // Adds the case's name to any failure inside the loop; without it the four runs could not
        // be told apart.
        SCOPED_TRACE(c.what);
        const CliResult result = runUnprivileged(inFolder(c.arguments));
        EXPECT_EQ(result.exitCode, 2);
        // The expected text uses the same "@" shorthand as the arguments, expanded here to the
        // test's folder. The whole line is compared, so the reason must follow the full path.
        EXPECT_EQ(result.errLines(), QStringList{"cali-center: " + QString(c.message).replace("@", dir_.path() + "/")});
    }
    // One frame of many: its line says why, the others run.
    const CliResult batch = runUnprivileged({"--circle", "50,40,10", path("closed/frame.png"), image});
    // One unreadable frame is enough for status 1, although the other frame was calibrated. It is
    // not a refusal with status 2, because the batch did run.
    EXPECT_EQ(batch.exitCode, 1);
    // A batch prints one JSON object per line, in the order of the arguments. Splitting leaves an
    // empty last piece after the final line break, so the next check asks for at least two pieces
    // and not exactly two.
    const QList<QByteArray> lines = batch.out.split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(lines[0]).object().value("error").toString(),
              "cannot read image " + path("closed/frame.png") + ": permission denied");
    EXPECT_TRUE(QJsonDocument::fromJson(lines[1]).object().value("ok").toBool());
}

// A FIFO is written into, so a folder that takes no new files is no reason
// to refuse it.
TEST_F(CliUnprivileged, WritesIntoAFifoInAFolderItCannotWriteTo) {
    const QString image = writeImage("frame.png", scene(CV_8UC3));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("locked"));
    // The FIFO must be made before the folder is closed to new entries.
    ASSERT_TRUE(makeFifo(path("locked/fifo.png")));
    const PermissionsRestored restored{path("locked"), QFile::permissions(path("locked"))};
    ASSERT_TRUE(QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    // The reader has to be there before the tool starts: opening a FIFO for writing normally
    // blocks until the other end is open for reading.
    FifoReader reader(path("locked/fifo.png"));
    ASSERT_TRUE(reader.reading());
    const CliResult result =
        runUnprivileged({"--image", image, "--circle", "50,40,10", "--overlay", path("locked/fifo.png")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QByteArray& bytes = reader.bytes();
    // Decoding what came through the pipe shows that a complete picture was written into it. The
    // check after it shows that the name still belongs to the FIFO and not to an ordinary file put
    // in its place.
    EXPECT_EQ(cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED).size(),
              cv::Size(100, 80));
    EXPECT_TRUE(isFifo(path("locked/fifo.png")));
}

struct FifoCase {
    const char* what;
    QStringList arguments;  // on the sample scene; "@name": a file of the test's folder
    int pictures;           // PNG files that come through the FIFO
    cv::Size size;          // of the first
};
CALICENTER_PRINT_CASE(FifoCase)

class CliFifoOutput : public Cli, public testing::WithParamInterface<FifoCase> {};

// As root, a temporary file renamed over the output replaced a FIFO (or
// /dev/null) with an ordinary file.
TEST_P(CliFifoOutput, IsWrittenIntoAndStaysAFifo) {
    const FifoCase& c = GetParam();
    ASSERT_TRUE(makeFifo(path("fifo.png")));
    // Some cases write through this link, which must lead to the FIFO and afterwards still be a
    // link itself.
    ASSERT_TRUE(QFile::link(path("fifo.png"), path("link.png")));
    FifoReader reader(path("fifo.png"));
    ASSERT_TRUE(reader.reading());
    const CliResult result = run(inFolder(c.arguments));
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QByteArray& bytes = reader.bytes();
    // Each PNG file begins with this signature, so counting it counts the pictures in the stream.
    EXPECT_EQ(bytes.count("\x89PNG\r\n\x1a\n"), c.pictures);
    // imdecode reads the first picture and ignores what follows. With two outputs in one stream,
    // the expected size therefore also shows that the overlay came first.
    EXPECT_EQ(cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED).size(), c.size);
    EXPECT_TRUE(isFifo(path("fifo.png")));
    EXPECT_TRUE(QFileInfo(path("link.png")).isSymLink());
    // QDir::System is needed for FIFOs to be listed at all. The exact list also rules out a
    // temporary file left beside the output, hidden ones included.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
              QStringList({"fifo.png", "link.png"}));
}

// No case names an image, so the tool runs on its 640 × 480 sample, whose circle of radius 80
// gives the 160 × 160 template. Two outputs may share a FIFO, one after the other; with an
// ordinary file the same request is refused because the second would overwrite the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliFifoOutput,
    testing::Values(FifoCase{"overlay", {"--overlay", "@fifo.png"}, 1, {640, 480}},
                    FifoCase{"template through a link", {"--template", "@link.png"}, 1, {160, 160}},
                    FifoCase{"refined overlay", {"--refined-overlay", "@fifo.png"}, 1, {640, 480}},
                    FifoCase{"sample frame through a link", {"--save-sample-frame", "@link.png"}, 1, {640, 480}},
                    FifoCase{"overlay and template into one fifo were refused as one file",
                             {"--overlay", "@fifo.png", "--template", "@link.png"}, 2, {640, 480}}),
    CaseName());
#endif

// ---- measuring the circle from the frame: --refine, --find, --refined-overlay ----

// A bright disk a little off the pixel grid, slightly blurred and noisy.
SceneRecipe measuredScene() {
    SceneRecipe s;
    // The fractions are deliberate: rounding to whole pixels would give (160, 121) and miss by
    // 0.37 and 0.19, far outside the tolerance of 0.02 used by the tests.
    s.circle = {160.37, 120.81, 40.3};
    s.size = {320, 240};
    s.blurSigma = 0.8;
    s.noiseSigma = 2.0;
    return s;
}

QStringList keysOf(const QJsonObject& o) {
    QStringList keys = o.keys();
    // Sorting gives both sides of a comparison one fixed order, so expected key lists have to be
    // written alphabetically.
    keys.sort();
    return keys;
}

// Compared for equality, so a key added to or dropped from the refined object breaks the tests
// until this list follows. It must stay in alphabetical order to match keysOf.
const QStringList kRefinedKeys{"coverage", "edges", "inliers", "largestGap", "polarity", "radius", "rms",
                               "shape",    "shift", "sigma",   "warnings",   "x",        "y"};

// A tilted circle is an ellipse in the frame: measured as one, its axes
// and direction given; --shape circle keeps the circle; a word that is no
// shape is refused before the run.
TEST_F(Cli, RefinedEllipseHasItsAxes) {
    SceneRecipe s = measuredScene();
    // The semi-axes become 40.3 and 0.8 × 40.3 = 32.24.
    s.circle.axisRatio = 0.8;
    s.circle.axisAngle = 0.6;
    const QString image = writeImage("ellipse.png", renderScene(s));
    // The mark is off by less than a pixel in position and has a radius between the two semi-axes,
    // so one circle can lead the search to the edge all the way round.
    const CliResult result = run({"--image", image, "--circle", "161,121,37", "--refine"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QJsonObject refined = result.json().value("refined").toObject();
    EXPECT_EQ(refined.value("shape").toString(), "ellipse");
    const QJsonObject ellipse = refined.value("ellipse").toObject();
    EXPECT_EQ(keysOf(ellipse), QStringList({"a", "angle", "b", "sigma"}));
    EXPECT_EQ(keysOf(ellipse.value("sigma").toObject()), QStringList({"a", "angle", "b"}));
    EXPECT_NEAR(ellipse.value("a").toDouble(), s.circle.radius, 0.05);
    EXPECT_NEAR(ellipse.value("b").toDouble(), 0.8 * s.circle.radius, 0.05);
    // The scene takes the angle in radians and the report gives degrees: 0.6 is about 34.38.
    EXPECT_NEAR(ellipse.value("angle").toDouble(), 0.6 * 180.0 / 3.14159265358979, 0.2);
    EXPECT_NEAR(refined.value("x").toDouble(), s.circle.x, 0.02);
    EXPECT_NEAR(refined.value("y").toDouble(), s.circle.y, 0.02);
    // An ellipse still reports one radius, the geometric mean of its semi-axes: the square root of
    // 40.3 × 32.24, about 36.05.
    EXPECT_NEAR(refined.value("radius").toDouble(), std::sqrt(0.8) * s.circle.radius, 0.05);

    // The same frame and mark with the shape fixed to a circle: the ellipse part has to be absent
    // and not merely null.
    const CliResult circle = run({"--image", image, "--circle", "161,121,37", "--refine", "--shape", "circle"});
    EXPECT_FALSE(circle.json().value("refined").toObject().contains("ellipse"));

    const CliResult bad = run({"--image", image, "--circle", "161,121,37", "--refine", "--shape", "oval"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_THAT(bad.err.toStdString(), HasSubstr("--shape takes auto, circle or ellipse"));
}

TEST_F(Cli, RefineAddsTheCircleMeasuredFromTheFrame) {
    const SceneRecipe s = measuredScene();
    const QString image = writeImage("disk.png", renderScene(s));
    // The mark misses the true centre by about 3.6 and 3.8 pixels and the radius by 4.3, so values
    // near the truth below can only come from the frame.
    const CliResult result = run({"--image", image, "--circle", "164,117,36", "--refine"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    const QJsonObject report = result.json();
    // The module's own answer is the mark, as always.
    EXPECT_EQ(report.value("center").toObject().value("x").toDouble(), 164.0);
    EXPECT_EQ(report.value("center").toObject().value("y").toDouble(), 117.0);
    const QJsonObject refined = report.value("refined").toObject();
    EXPECT_EQ(keysOf(refined), kRefinedKeys);
    EXPECT_EQ(keysOf(refined.value("sigma").toObject()), QStringList({"radius", "x", "xy", "y"}));
    // A successful measurement leaves out the error key, and "found" belongs to --find alone, so a
    // reader can tell the cases apart by which keys are present.
    EXPECT_FALSE(report.contains("refineError"));
    EXPECT_FALSE(report.contains("found"));
    EXPECT_NEAR(refined.value("x").toDouble(), s.circle.x, 0.02);
    EXPECT_NEAR(refined.value("y").toDouble(), s.circle.y, 0.02);
    EXPECT_NEAR(refined.value("radius").toDouble(), s.circle.radius, 0.05);
    // The direction is read from the centre outwards: a bright disk on a darker ground falls from
    // bright to dark.
    EXPECT_EQ(refined.value("polarity").toString(), "bright-to-dark");
    // The shift is the distance from the mark to the measured centre, about 5.26 pixels here. It
    // is recomputed from the reported coordinates, so the check holds whatever small error the
    // measurement has.
    EXPECT_NEAR(refined.value("shift").toDouble(), std::hypot(164.0 - refined.value("x").toDouble(),
                                                              117.0 - refined.value("y").toDouble()), 1e-9);
    EXPECT_GT(refined.value("sigma").toObject().value("x").toDouble(), 0.0);
    EXPECT_EQ(refined.value("coverage").toDouble(), 1.0);
    EXPECT_LE(refined.value("inliers").toInt(), refined.value("edges").toInt());
}

TEST_F(Cli, RefinedRingHasItsTwoEdges) {
    SceneRecipe s = measuredScene();
    // The ring's width is centred on the circle's radius, so its edges lie 4 pixels to either
    // side, at 36.3 and 44.3. The reported radius is that of the middle line.
    s.circle.ringWidth = 8.0;
    // Measuring works on 16-bit frames too. No overlay is requested, so the missing picture for
    // such frames does not turn the status into 3.
    s.depth = CV_16U;
    const QString image = writeImage("ring.png", renderScene(s));
    const CliResult result = run({"--image", image, "--circle", "161,121,40", "--refine"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QJsonObject refined = result.json().value("refined").toObject();
    QStringList ringKeys = kRefinedKeys + QStringList{"inner", "outer"};
    // The two extra keys were appended at the end and have to be sorted into place before the
    // comparison with keysOf.
    ringKeys.sort();
    EXPECT_EQ(keysOf(refined), ringKeys);
    EXPECT_TRUE(refined.contains("inner") && refined.contains("outer"));
    EXPECT_NEAR(refined.value("inner").toDouble(), s.circle.radius - 4.0, 0.1);
    EXPECT_NEAR(refined.value("outer").toDouble(), s.circle.radius + 4.0, 0.1);
    EXPECT_NEAR(refined.value("radius").toDouble(), s.circle.radius, 0.05);
}

// The module takes a negative radius's magnitude; --refine measured from
// the negative one and refused it as below 2 px.
TEST_F(Cli, RefineOfANegativeRadiusMeasuresTheCircleTheModuleUses) {
    const QString image = writeImage("disk.png", renderScene(measuredScene()));
    const CliResult positive = run({"--image", image, "--circle", "164,117,36", "--refine"});
    const CliResult negative = run({"--image", image, "--circle", "164,117,-36", "--refine"});
    ASSERT_EQ(positive.exitCode, 0) << positive.err.toStdString();
    EXPECT_EQ(negative.exitCode, 0) << negative.err.toStdString();
    EXPECT_EQ(negative.errLines(), QStringList{"cali-center: warning: the circle's radius -36 is not positive; the "
                                               "module gets it as given"});
    EXPECT_TRUE(negative.json().value("refined").isObject());
    // The whole object is compared, uncertainties and shift included, so the sign of the radius
    // may not influence any part of the measurement.
    EXPECT_EQ(negative.json().value("refined"), positive.json().value("refined"));
    EXPECT_EQ(negative.json().value("center"), positive.json().value("center"));
}

TEST_F(Cli, RefineThatFindsNothingAnswersFourWithTheReason) {
    const QString image = writeImage("flat.png", cv::Mat(240, 320, CV_8UC1, cv::Scalar(90)));
    const CliResult result = run({"--image", image, "--circle", "160,120,40", "--refine"});
    // The module itself succeeded, so "ok" stays true. Status 4 says that only the requested
    // measurement is missing.
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.errLines(),
              QStringList{"cali-center: no refined circle: no edge found within 30 % of the marked radius"});
    const QJsonObject report = result.json();
    EXPECT_TRUE(report.value("ok").toBool());
    // The key must be present with a null value, which tells a reader that the measurement was
    // tried. The reason is repeated word for word in refineError, so the report can be understood
    // without standard error.
    EXPECT_TRUE(report.contains("refined"));
    EXPECT_TRUE(report.value("refined").isNull());
    EXPECT_EQ(report.value("refineError").toString(), "no edge found within 30 % of the marked radius");
}

TEST_F(Cli, FindProposesAndRunsTheModuleOnTheBest) {
    SceneRecipe s = measuredScene();
    // A second, much smaller disk, so that there are at least two proposals and their order
    // matters: the large disk has to come first.
    s.clutter.push_back({270.2, 60.6, 12.2, 0.0, 120.0});
    const QString image = writeImage("disks.png", renderScene(s));
    const CliResult result = run({"--image", image, "--find"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QJsonObject report = result.json();
    const QJsonArray found = report.value("found").toArray();
    // Stops the test before first() is called on a list that might be empty.
    ASSERT_GE(found.size(), 2);
    for (const QJsonValue& proposal : found) {
        EXPECT_EQ(keysOf(proposal.toObject()), QStringList({"radius", "refined", "score", "x", "y"}));
        EXPECT_EQ(keysOf(proposal.toObject().value("refined").toObject()), kRefinedKeys);
    }
    const QJsonObject best = found.first().toObject().value("refined").toObject();
    EXPECT_NEAR(best.value("x").toDouble(), s.circle.x, 0.02);
    EXPECT_NEAR(best.value("y").toDouble(), s.circle.y, 0.02);
    // The top-level object repeats the first proposal's measurement, so a reader needs no separate
    // path for --find and --refine.
    EXPECT_EQ(report.value("refined").toObject(), best);
    // The module ran with the refined circle as its mark (the centre prints as the module's float).
    EXPECT_TRUE(report.value("ok").toBool());
    // Both sides are narrowed to float. The measured value is a double, while the centre is
    // printed from a float, so as doubles they would differ in the later digits.
    EXPECT_EQ(static_cast<float>(report.value("center").toObject().value("x").toDouble()),
              static_cast<float>(best.value("x").toDouble()));
    EXPECT_EQ(static_cast<float>(report.value("center").toObject().value("y").toDouble()),
              static_cast<float>(best.value("y").toDouble()));
}

TEST_F(Cli, FindThatFindsNothingDoesNotRunTheModule) {
    const QString image = writeImage("flat.png", cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 100, 110)));
    const auto before = snapshot();
    const CliResult result = run({"--image", image, "--find", "--overlay", path("o.png")});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.errLines(), QStringList{"cali-center: no circle found in the frame"});
    const QJsonObject report = result.json();
    // The exact key list shows that the module was not run: its answers, such as ok, center and
    // log, are absent altogether. The unchanged snapshot below shows that the requested overlay
    // was not created either.
    EXPECT_EQ(keysOf(report), QStringList({"found", "refineError", "refined"}));
    EXPECT_TRUE(report.value("found").toArray().isEmpty());
    EXPECT_TRUE(report.value("refined").isNull());
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Cli, RefinedOverlayDrawsMarkCircleAndEdges) {
    const SceneRecipe s = measuredScene();
    const cv::Mat frame = renderScene(s);
    const QString image = writeImage("disk.png", frame);
    // --refine is left out on purpose, to show that asking for the picture is enough to get the
    // measurement.
    const CliResult result = run({"--image", image, "--circle", "164,117,36", "--refined-overlay", path("r.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The overlay implies the refinement.
    EXPECT_TRUE(result.json().value("refined").isObject());
    const cv::Mat picture = cv::imread(path("r.png").toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(picture.type(), CV_8UC3);
    // A small frame is drawn enlarged, pixel for pixel.
    ASSERT_EQ(picture.cols % frame.cols, 0);
    EXPECT_EQ(picture.cols / frame.cols, picture.rows / frame.rows);
    // The enlargement is a whole factor, the same in both directions. A frame 320 wide needs at
    // least a factor of 2 to reach 640.
    EXPECT_GE(picture.cols, 640);
    // The grey frame's own pixels are grey; the drawing adds the colours.
    EXPECT_GT(pixelsNear(picture, {0, 255, 255}), 100);  // the mark
    EXPECT_GT(pixelsNear(picture, {0, 220, 0}), 100);    // the refined circle
    EXPECT_GT(pixelsNear(picture, {255, 200, 0}), 100);  // the edges kept
    // The magnified inset of the centre region has a white frame.
    cv::Mat white;
    // Keeps a pixel only if all three channels are at least 250, so the yellow, green and blue
    // lines of the drawing do not count as white.
    cv::inRange(picture, cv::Scalar::all(250), cv::Scalar::all(255), white);
    EXPECT_GT(cv::countNonZero(white), 400);
}

TEST_F(Cli, RefinedOverlayIsWrittenWhenNothingIsFound) {
    const QString image = writeImage("flat.png", cv::Mat(240, 320, CV_8UC1, cv::Scalar(90)));
    const CliResult result = run({"--image", image, "--circle", "160,120,40", "--refined-overlay", path("r.png")});
    EXPECT_EQ(result.exitCode, 4);
    // Status 4 does not hold the picture back: it is written with the mark alone, which shows
    // where the search took place.
    const cv::Mat picture = cv::imread(path("r.png").toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(picture.type(), CV_8UC3);
    EXPECT_GT(pixelsNear(picture, {0, 255, 255}), 100);  // the mark
    EXPECT_EQ(pixelsNear(picture, {255, 200, 0}), 0);    // no edges
}

// A lens calibration as OpenCV's calibration writes it (FileStorage, YAML).
QByteArray lensYaml(const char* size, const char* camera, const char* distortion) {
    // The size argument is inserted as complete lines, each with its own line break, or is empty
    // to leave the frame size out. Starting with a QByteArray makes each + a concatenation; two
    // plain character pointers could not be added.
    return QByteArray("%YAML:1.0\n---\n") + size + "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ " +
           camera + " ]\ndistortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 5\n   dt: d\n   data: [ " +
           distortion + " ]\n";
}

// Row by row: focal lengths of 300 and a principal point at (160.5, 118). The lens test builds the
// same matrix for its scene, so the two have to be changed together.
const char kLensCamera[] = "300., 0., 160.5, 0., 300., 118., 0., 0., 1.";
const char kLensBarrel[] = "-0.03, 0., 0., 0., 0.";

TEST_F(Cli, LensGivesTheIdealCircleBesideTheFramesCentre) {
    SceneRecipe s = measuredScene();
    // The circle sits away from the principal point because distortion grows with that distance.
    // Here it moves the centre by about 0.46 pixels across and 0.29 down, far more than the
    // tolerance of 0.01, so the shown and the ideal centre cannot be confused.
    s.circle.x = 60.3;
    s.circle.y = 55.8;
    s.cameraMatrix = cv::Matx33d(300, 0, 160.5, 0, 300, 118, 0, 0, 1);
    s.distortion = {-0.03, 0, 0, 0, 0};
    // The circle as it appears in the distorted frame, which is what the plain x and y must match;
    // the ideal values must match the scene's own circle instead.
    const SceneCircle shown = shownCircle(s);
    const QString image = writeImage("distorted.png", renderScene(s));
    const QString lens = writeText("lens.yml", lensYaml("image_width: 320\nimage_height: 240\n", kLensCamera, kLensBarrel));
    // The mark is set around the shown centre, one pixel off in each direction, since a user marks
    // what the distorted frame shows.
    const QString circle = QStringLiteral("%1,%2,42").arg(shown.x + 1.0).arg(shown.y - 1.0);
    const CliResult result = run({"--image", image, "--circle", circle, "--refine", "--lens", lens});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QJsonObject refined = result.json().value("refined").toObject();
    const QJsonObject ideal = refined.value("ideal").toObject();
    EXPECT_EQ(keysOf(ideal), QStringList({"radius", "sigma", "x", "y"}));
    EXPECT_EQ(keysOf(ideal.value("sigma").toObject()), QStringList({"radius", "x", "xy", "y"}));
    EXPECT_NEAR(refined.value("x").toDouble(), shown.x, 0.01);
    EXPECT_NEAR(refined.value("y").toDouble(), shown.y, 0.01);
    EXPECT_NEAR(ideal.value("x").toDouble(), s.circle.x, 0.01);
    EXPECT_NEAR(ideal.value("y").toDouble(), s.circle.y, 0.01);
    EXPECT_NEAR(refined.value("radius").toDouble(), s.circle.radius, 0.05);
    // Exact equality: with a lens, the radius beside the frame's centre is the ideal one, not a
    // second measurement in distorted pixels.
    EXPECT_EQ(refined.value("radius").toDouble(), ideal.value("radius").toDouble());
}

struct BadLens {
    const char* what;
    QByteArray text;
    const char* says;
};
CALICENTER_PRINT_CASE(BadLens)

class CliBadLens : public Cli, public testing::WithParamInterface<BadLens> {};

TEST_P(CliBadLens, IsRefusedInOneLine) {
    const SceneRecipe s = measuredScene();
    const QString image = writeImage("disk.png", renderScene(s));
    const QString lens = writeText("lens.yml", GetParam().text);
    // The mark is the one that measures successfully elsewhere, so the lens file alone causes the
    // refusal. It has to be refused before a report is printed.
    const CliResult result = run({"--image", image, "--circle", "164,117,36", "--refine", "--lens", lens});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out.isEmpty());
    ASSERT_EQ(result.errLines().size(), 1) << result.err.toStdString();
    EXPECT_THAT(result.err.toStdString(), HasSubstr(GetParam().says));
}

// The cases without size lines pass the frame-size check and reach the later ones. In the last
// case a point at distance r from the axis is shown at r(1 - 5r²), which stops growing where 15r²
// = 1, at r of about 0.258. With a focal length of 300 that is some 77 pixels from the principal
// point, inside the 320 × 240 frame, so points farther out would land on top of nearer ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliBadLens,
    testing::Values(
        BadLens{"empty file", "", "not an OpenCV calibration file"},
        BadLens{"not YAML", "camera: [1, 2\n", "not an OpenCV calibration file"},
        BadLens{"no camera matrix", "%YAML:1.0\n---\nfocal: 3\n", "needs camera_matrix and distortion_coefficients"},
        BadLens{"frame size", lensYaml("image_width: 640\nimage_height: 480\n", kLensCamera, kLensBarrel),
                "calibrated for 640 x 480 frames, the frame is 320 x 240"},
        BadLens{"zero focal length", lensYaml("", "0., 0., 160.5, 0., 300., 118., 0., 0., 1.", kLensBarrel),
                "not positive"},
        BadLens{"huge matrix", lensYaml("", "1e300, 0., 160.5, 0., 1e300, 118., 0., 0., 1.", kLensBarrel), "beyond"},
        BadLens{"NaN", lensYaml("", ".NaN, 0., 160.5, 0., 300., 118., 0., 0., 1.", kLensBarrel), "not all finite"},
        BadLens{"folding", lensYaml("", kLensCamera, "-5., 0., 0., 0., 0."), "folds the image over"}),
    CaseName());

TEST_F(Cli, LensReadsXmlAsOpenCvWritesIt) {
    // Besides the other format, this file has its coefficients as a column of four where the YAML
    // text has a row of five, so both layouts and both counts must be accepted. It also gives no
    // frame size, which is optional.
    const QString lens = writeText("lens.xml",
                                   "<?xml version=\"1.0\"?>\n<opencv_storage>\n"
                                   "<camera_matrix type_id=\"opencv-matrix\"><rows>3</rows><cols>3</cols><dt>d</dt>\n"
                                   "<data>300. 0. 160.5 0. 300. 118. 0. 0. 1.</data></camera_matrix>\n"
                                   "<distortion_coefficients type_id=\"opencv-matrix\"><rows>4</rows><cols>1</cols>"
                                   "<dt>d</dt>\n<data>-0.03 0. 0. 0.</data></distortion_coefficients>\n"
                                   "</opencv_storage>\n");
    const CliResult result = run({"--image", writeImage("disk.png", renderScene(measuredScene())), "--circle",
                                  "164,117,36", "--refine", "--lens", lens});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.json().value("refined").toObject().contains("ideal"));
}

TEST_F(Cli, LensGoesWithRefine) {
    const QString lens = writeText("lens.yml", lensYaml("", kLensCamera, kLensBarrel));
    // The lens file is a good one and the command is complete apart from --refine, so the refusal
    // is about the combination. Ignoring the lens would leave the user believing that it had been
    // applied.
    const CliResult result = run({"--image", writeImage("disk.png", renderScene(measuredScene())), "--circle",
                                  "164,117,36", "--lens", lens});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err.toStdString(), HasSubstr("--lens goes with --refine"));
}

}  // namespace

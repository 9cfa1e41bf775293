#include "support/case_name.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using testing::HasSubstr;

struct CliResult {
    int exitCode = -1;
    QByteArray out;
    QString err;

    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

// Each test gets a folder of its own in the build tree, for its inputs and outputs.
class Cli : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(CALICENTER_TEST_OUTPUT_DIR));
        ASSERT_TRUE(dir_.isValid());
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    QString writeImage(const QString& name, const cv::Mat& image) const {
        EXPECT_TRUE(cv::imwrite(path(name).toStdString(), image));
        return path(name);
    }

    QString writeText(const QString& name, const QByteArray& text) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path(name);
    }

    CliResult run(const QStringList& arguments) const {
        QProcess process;
        process.setWorkingDirectory(dir_.path());
        process.start(QStringLiteral(CALI_CENTER_EXE), arguments);
        CliResult result;
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
            ADD_FAILURE() << "cali-center did not finish normally";
            return result;
        }
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

    QStringList filesIn() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir_{QStringLiteral(CALICENTER_TEST_OUTPUT_DIR "/cli-XXXXXX")};
};

cv::Mat scene(int type) {
    cv::Mat image(80, 100, type);
    cv::randu(image, 0, CV_MAT_DEPTH(type) == CV_16U ? 60000 : 250);
    return image;
}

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
    const CliResult result = run({"--image", image, "--circle", "50,40.5,10", "--overlay", path("overlay.png"),
                                  "--template", path("template.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QJsonObject report = result.json();
    EXPECT_TRUE(report.value("ok").toBool());
    EXPECT_EQ(report.value("center").toObject().value("x").toDouble(), 50.0);
    EXPECT_EQ(report.value("center").toObject().value("y").toDouble(), 40.5);
    EXPECT_EQ(report.value("template").toObject().value("width").toInt(), 20);
    EXPECT_EQ(report.value("template").toObject().value("height").toInt(), 20);
    EXPECT_EQ(logTexts(report).first(), "debug: start cali center");
    EXPECT_EQ(logTexts(report).last(), "debug: finish cali center");

    const cv::Mat templ = cv::imread(path("template.png").toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(templ.empty());
    EXPECT_EQ(templ.depth(), frame.depth());
    EXPECT_EQ(templ.channels(), 1);

    if (c.picture) {
        EXPECT_EQ(report.value("image").toObject().value("width").toInt(), 100);
        EXPECT_EQ(report.value("image").toObject().value("height").toInt(), 80);
        const cv::Mat overlay = cv::imread(path("overlay.png").toStdString(), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(overlay.type(), CV_8UC3);
        EXPECT_EQ(overlay.at<cv::Vec3b>(40, 50), cv::Vec3b(255, 0, 0));  // the blue dot
        EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    } else {
        EXPECT_TRUE(report.value("image").isNull());
        EXPECT_FALSE(QFile::exists(path("overlay.png")));
        EXPECT_THAT(result.err.toStdString(), HasSubstr("overlay not written"));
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
    const QString roi = writeText("roi.json", R"({"regions": [[{"kind": 2, "values": [1, 2, 3]}],
        [{"kind": 1, "values": [30, 20.25, -8, 99]}]], "roiSize": [100, 80]})");
    const CliResult result = run({"--image", image, "--roi", roi});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QJsonObject report = result.json();
    EXPECT_EQ(report.value("center").toObject().value("x").toDouble(), 30.0);
    EXPECT_EQ(report.value("center").toObject().value("y").toDouble(), 20.25);
    EXPECT_EQ(report.value("template").toObject().value("width").toInt(), 16);
    EXPECT_TRUE(logTexts(report).contains("warning: circle count is more than 1"));
}

TEST_F(Cli, FailedRunAnswersOneAndSaysWhy) {
    const QString image = writeImage("frame.png", scene(CV_8UC1));
    const QString roi = writeText("roi.json", R"({"regions": [[{"kind": 1, "values": [30, 20, 8]}]],
        "roiSize": [101, 80]})");
    const CliResult result = run({"--image", image, "--roi", roi, "--overlay", path("overlay.png")});
    EXPECT_EQ(result.exitCode, 1);
    const QJsonObject report = result.json();
    EXPECT_FALSE(report.value("ok").toBool(true));
    EXPECT_TRUE(report.value("center").isNull());
    EXPECT_TRUE(report.value("template").isNull());
    EXPECT_TRUE(report.value("image").isNull());
    EXPECT_EQ(logTexts(report), QStringList({"debug: start cali center", "warning: img size not compare"}));
    EXPECT_FALSE(QFile::exists(path("overlay.png")));
}

TEST_F(Cli, TemplateIsNotConvertedToFitTheFormat) {
    const QString image = writeImage("frame.png", scene(CV_16UC1));
    const CliResult result = run({"--image", image, "--circle", "50,40,10", "--template", path("t.jpg")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(QFile::exists(path("t.jpg")));
    EXPECT_THAT(result.err.toStdString(), HasSubstr("cannot hold 16U"));
}

TEST_F(Cli, EmptyTemplateIsNullAndNotWritten) {
    const QString image = writeImage("frame.png", scene(CV_8UC1));
    const CliResult result = run({"--image", image, "--circle", "95,40,10", "--template", path("t.png")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.json().value("template").isNull());
    EXPECT_FALSE(QFile::exists(path("t.png")));
    EXPECT_THAT(result.err.toStdString(), HasSubstr("template is empty"));
}

TEST_F(Cli, SampleWritesItsOverlayInTheWorkingDirectory) {
    const CliResult result = run({});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.json().value("ok").toBool());
    const cv::Mat overlay = cv::imread(path("sample-overlay.png").toStdString(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(overlay.size(), cv::Size(640, 480));
    EXPECT_THAT(result.err.toStdString(), HasSubstr("sample-overlay.png"));
}

TEST_F(Cli, VersionAndHelp) {
    const CliResult version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_THAT(version.out.toStdString(), HasSubstr(CALICENTER_VERSION));
    const CliResult help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--image", "--circle", "--roi", "--overlay", "--template", "--module", "--verbose"}) {
        EXPECT_THAT(help.out.toStdString(), HasSubstr(option));
    }
}

struct BadInputCase {
    const char* what;
    QStringList arguments;  // "@name" stands for a file of that name in the test's folder
    const char* message;
};
CALICENTER_PRINT_CASE(BadInputCase)

class CliBadInput : public Cli, public testing::WithParamInterface<BadInputCase> {};

TEST_P(CliBadInput, IsOneLineOnStandardErrorWithStatusTwo) {
    const BadInputCase& c = GetParam();
    writeImage("frame.png", scene(CV_8UC3));
    writeText("not-an-image.png", "plain text, not pixels");
    writeText("malformed.json", R"({"regions": [[{"kind": 1, "values": [1, 2, 3]}])");
    writeText("top-array.json", R"([1, 2, 3])");
    writeText("regions-object.json", R"({"regions": {}})");
    writeText("kind-text.json", R"({"regions": [[{"kind": "circle", "values": [1, 2, 3]}]]})");
    writeText("kind-fraction.json", R"({"regions": [[{"kind": 1.5, "values": [1, 2, 3]}]]})");
    writeText("value-text.json", R"({"regions": [[{"kind": 1, "values": [1, "2", 3]}]]})");
    writeText("roisize-big.json", R"({"regions": [], "roiSize": [65536, 10]})");
    writeText("roisize-short.json", R"({"regions": [], "roiSize": [10]})");
    cv::Mat deep(60, 80, CV_64FC1, cv::Scalar(0.5));
    writeImage("deep.tiff", deep);
    QStringList arguments;
    for (const QString& argument : c.arguments) {
        arguments << (argument.startsWith('@') ? path(argument.mid(1)) : argument);
    }
    arguments << "--overlay" << path("overlay.png") << "--template" << path("template.png");
    const QStringList before = filesIn();

    const CliResult result = run(arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    const QString line = result.err.trimmed();
    EXPECT_FALSE(line.isEmpty());
    EXPECT_FALSE(line.contains('\n')) << line.toStdString();
    EXPECT_THAT(line.toStdString(), HasSubstr(c.message));
    EXPECT_EQ(filesIn(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliBadInput,
    testing::Values(
        BadInputCase{"missing image", {"--image", "@absent.png", "--circle", "1,2,3"}, "no such file"},
        BadInputCase{"not an image", {"--image", "@not-an-image.png", "--circle", "1,2,3"}, "not an image"},
        BadInputCase{"two numbers", {"--image", "@frame.png", "--circle", "1,2"}, "three numbers"},
        BadInputCase{"text for a number", {"--image", "@frame.png", "--circle", "a,b,c"}, "not a number"},
        BadInputCase{"circle and roi", {"--image", "@frame.png", "--circle", "1,2,3", "--roi", "@malformed.json"},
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
        BadInputCase{"roi side too large", {"--image", "@frame.png", "--roi", "@roisize-big.json"}, "roiSize[0]"},
        BadInputCase{"roi size short", {"--image", "@frame.png", "--roi", "@roisize-short.json"}, "roiSize"},
        BadInputCase{"missing roi file", {"--image", "@frame.png", "--roi", "@absent.json"}, "cannot read"},
        BadInputCase{"module that is not a module",
                     {"--image", "@frame.png", "--circle", "1,2,3", "--module", "@not-an-image.png"},
                     "cannot load module"},
        BadInputCase{"unknown option", {"--frobnicate"}, "frobnicate"},
        BadInputCase{"depth the module cannot convert", {"--image", "@deep.tiff", "--circle", "30,20,5"},
                     "OpenCV exception"}),
    CaseName());

}  // namespace

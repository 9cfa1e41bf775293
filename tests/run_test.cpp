#include "calicenter/metatypes.h"
#include "host_services.h"
#include "support/case_name.h"
#include "support/log_capture.h"
#include "support/module_fixture.h"

#include <QDir>
#include <QImage>
#include <QPointF>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace {

using testing::_;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::InSequence;
using testing::Return;
using testing::SaveArg;

using Regions = QList<QList<ShapeEntry>>;

ShapeEntry circle(float x, float y, float r) { return ShapeEntry{kCircleKind, {x, y, r}}; }

// Packs regions and a black mask into the record a host would store under "ROI". The tests here
// depend on the mask's size, which has to equal the frame's; cv::Size takes the width first.
QVariant roiValue(Regions regions, cv::Size roiSize) {
    HB_DETECTOR_ROI_DATA record;
    record.regions = std::move(regions);
    record.roiMat = cv::Mat(roiSize, CV_8UC1, cv::Scalar(0));
    return QVariant::fromValue(record);
}

const LogLine kStart = debugLine("start cali center");
const LogLine kFinish = debugLine("finish cali center");
const LogLine kGrayEmpty = warningLine("cali center, gray is empty");
const LogLine kSizeMismatch = warningLine("img size not compare");
const LogLine kNoCircle = warningLine("no circle count");
const LogLine kMoreThanOne = warningLine("circle count is more than 1");
const LogLine kNoPicture = debugLine("ERROR: Mat could not be converted to QImage.");

class MockFrameSource : public IFrameSource {
public:
    MOCK_METHOD(FrameRecord*, currentFrame, (), (override));
};

class MockValueStore : public IValueStore {
public:
    MOCK_METHOD(QVariant, getValue, (QString name, ParamType typeCode), (override));
    MOCK_METHOD(void, setValue, (QString name, QVariant value), (override));
};

void expectNoContext(const LogCapture& log) {
    for (const LogLine& line : log.lines()) {
        EXPECT_FALSE(line.hasContext) << line.text.toStdString();
    }
}

// Whether any of m's pixels lie in [begin, end).
bool sharesBuffer(const cv::Mat& m, const uchar* begin, const uchar* end) {
    // The usual overlap test for half-open ranges. For a matrix cut from a larger one, datastart
    // and dataend span the whole parent buffer, so a template counts with the grey frame it was
    // cut from.
    return m.datastart < end && begin < m.dataend;
}

// One run through the stand-in host: the frame and "ROI" in, the store's outputs back.
bool runOnce(IAlgo& algo, const cv::Mat& frame, const QVariant& roi, host::ValueStore& store) {
    // The frame source lives only for this call, while the store is the caller's, so outputs are
    // examined after the source is gone. Assigning the frame shares its pixels and does not copy
    // them.
    host::FrameSource frames;
    frames.record.frameImage = frame;
    store.values.insert(QStringLiteral("ROI"), roi);
    return algo.run(&frames, &store);
}

class Run : public ModuleTest {
protected:
    LogCapture log_;
};

// 640 x 480, three channels, one circle: the whole contract of one run.
TEST_F(Run, CalibratesTheMarkedCircle) {
    AlgoPtr algo = newAlgo();
    FrameRecord record{};
    record.frameImage = cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    // The disc drawn in the frame lies far from the circle marked in "ROI". The expected centre is
    // the marked one, so a run that searched the picture for a circle would fail here.
    cv::circle(record.frameImage, {100, 100}, 30, cv::Scalar(20, 200, 250), cv::FILLED);
    cv::Mat expectedGray;
    cv::cvtColor(record.frameImage, expectedGray, cv::COLOR_BGR2GRAY);

    MockFrameSource frames;
    MockValueStore store;
    QVariant center, image, centerRoi;
    {
        // Inside this scope the expectations must be met in the order written: "ROI" first, then
        // three requests for the frame, then the three values. The mocks therefore pin the
        // sequence as well as the counts.
        InSequence order;
        EXPECT_CALL(store, getValue(QString("ROI"), ParamType::ROI))
            .WillOnce(Return(roiValue({{circle(320.5f, 240.25f, 50)}}, {640, 480})));
        EXPECT_CALL(frames, currentFrame()).Times(3).WillRepeatedly(Return(&record));
        EXPECT_CALL(store, setValue(QString("center"), _)).WillOnce(SaveArg<1>(&center));
        EXPECT_CALL(store, setValue(QString("image"), _)).WillOnce(SaveArg<1>(&image));
        EXPECT_CALL(store, setValue(QString("centerRoi"), _)).WillOnce(SaveArg<1>(&centerRoi));
    }
    EXPECT_TRUE(algo->run(&frames, &store));
    EXPECT_THAT(log_.lines(), ElementsAre(kStart, kFinish));
    expectNoContext(log_);

    ASSERT_EQ(center.userType(), static_cast<int>(QMetaType::QPointF));
    // The fractions survive unrounded. Both numbers are exact in float as well as in double, so
    // plain equality is enough.
    EXPECT_EQ(center.toPointF(), QPointF(320.5, 240.25));

    ASSERT_EQ(centerRoi.userType(), qMetaTypeId<cv::Mat>());
    const cv::Mat templ = centerRoi.value<cv::Mat>();
    ASSERT_EQ(templ.size(), cv::Size(100, 100));
    // A row step of 640 bytes shows that the template is a view into the full grey frame; a packed
    // copy would have a step of 100.
    EXPECT_EQ(templ.step[0], 640u);
    // The square's corner is the centre less the radius without its fraction: 320.5 - 50 gives 270
    // and 240.25 - 50 gives 190. Its side is twice the radius, 100.
    EXPECT_EQ(cv::norm(templ, expectedGray(cv::Rect(270, 190, 100, 100)), cv::NORM_INF), 0);
    EXPECT_FALSE(sharesBuffer(templ, record.frameImage.datastart, record.frameImage.dataend));

    ASSERT_EQ(image.userType(), static_cast<int>(QMetaType::QImage));
    const QImage picture = image.value<QImage>();
    ASSERT_EQ(picture.format(), QImage::Format_RGB888);
    ASSERT_EQ(picture.size(), QSize(640, 480));
    // The picture must not be drawn in the grey frame's buffer, or the ring and dot could show up
    // in the template.
    EXPECT_FALSE(sharesBuffer(templ, picture.constBits(), picture.constBits() + picture.sizeInBytes()));
    // QImage::save does not create directories, so the folder has to exist first.
    ASSERT_TRUE(QDir().mkpath(CALICENTER_TEST_OUTPUT_DIR));
    EXPECT_TRUE(picture.save(CALICENTER_TEST_OUTPUT_DIR "/calibrated-640x480.png"));

    // Every pixel is the frame's grey, the red ring about radius 50 or the
    // blue dot of radius 5, all centred on pixel (320, 240).
    int red = 0, blue = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const QRgb p = picture.pixel(x, y);
            // Distances are taken from the whole pixel (320, 240), because the overlay is drawn
            // without the centre's fractions.
            const double d = std::hypot(x - 320, y - 240);
            const int g = expectedGray.at<uchar>(y, x);
            if (p == qRgb(255, 0, 0)) {
                ++red;
                ASSERT_NEAR(d, 50, 2.0) << "red at " << x << "," << y;
            } else if (p == qRgb(0, 0, 255)) {
                ++blue;
                ASSERT_LE(d, 5.5) << "blue at " << x << "," << y;
            } else {
                // Whatever is neither pure red nor pure blue has to equal the grey frame exactly,
                // so the overlay may add no blended edge colours and may not disturb the
                // background.
                ASSERT_EQ(p, qRgb(g, g, g)) << "at " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(picture.pixel(370, 240), qRgb(255, 0, 0));
    EXPECT_EQ(picture.pixel(320, 190), qRgb(255, 0, 0));
    EXPECT_EQ(picture.pixel(320, 240), qRgb(0, 0, 255));
    EXPECT_EQ(picture.pixel(325, 240), qRgb(0, 0, 255));
    // This pixel is 25 from the centre, between the dot and the ring, so it must still show the
    // background.
    EXPECT_EQ(picture.pixel(345, 240), qRgb(90, 90, 90));
    EXPECT_GT(red, 2 * 3 * 100);  // two pixels thick along ~314 pixels of circumference
    // 69 pixels have their centre nearer than 5 to the middle one; those at exactly 5, such as
    // (325, 240), come on top.
    EXPECT_GE(blue, 69);          // a filled disc of radius 5
}

// Cases live until the process exits, after Qt's type registry is gone, so
// they hold what "ROI" is made of rather than the value itself.
struct RoiSpec {
    enum { Missing, NotARecord, Record } kind;
    Regions regions;
    cv::Size roiSize;

    // Builds the value when the test runs. Missing yields an invalid variant, NotARecord a plain
    // int, and Record leaves the switch for the real thing.
    QVariant make() const {
        switch (kind) {
        case Missing: return QVariant();
        case NotARecord: return QVariant(42);
        case Record: break;
        }
        return roiValue(regions, roiSize);
    }
};

RoiSpec roiRecord(Regions regions, cv::Size roiSize) { return RoiSpec{RoiSpec::Record, std::move(regions), roiSize}; }
const RoiSpec kNoRoi{RoiSpec::Missing, {}, {}};
const RoiSpec kNotARecord{RoiSpec::NotARecord, {}, {}};

// What the host sees for each way a run can go, recorded by the stand-in.
struct RunCase {
    const char* what;
    cv::Mat frame;
    RoiSpec roi;
    // The complete log of the run in order; an extra line fails the case just as a missing one
    // does.
    std::vector<LogLine> log;
    // How often the run must ask for the frame. Failing early shows up here: an empty frame stops
    // after the second request.
    int currentFrameCalls;
    // The value run must return. It also decides whether the three outputs are expected, since a
    // failed run has to publish nothing.
    bool ok;
    int nullRecordFromCall = 0;  // the frame source answers null from this call on
    bool nullStore = false;
    bool nullFrameSource = false;
};

CALICENTER_PRINT_CASE(RunCase)

cv::Mat colourFrame(int depth = CV_8U) { return cv::Mat(480, 640, CV_MAKETYPE(depth, 3), cv::Scalar(90, 90, 90)); }

class RunOutcome : public ModuleTest, public testing::WithParamInterface<RunCase> {
protected:
    LogCapture log_;
};

TEST_P(RunOutcome, MatchesWhatTheHostSees) {
    const RunCase& c = GetParam();
    AlgoPtr algo = newAlgo();
    host::CallLog calls;
    host::FrameSource frames(&calls);
    frames.record.frameImage = c.frame;
    frames.nullFromCall = c.nullRecordFromCall;
    host::ValueStore store(&calls);
    const QVariant roi = c.roi.make();
    // An invalid value is not stored at all, so the "no ROI" case has no such key, which differs
    // from a key that holds an empty value.
    if (roi.isValid()) {
        store.values.insert(QStringLiteral("ROI"), roi);
    }
    // Drops whatever was recorded while the case was set up, so that the comparison covers the run
    // alone.
    calls.clear();

    EXPECT_EQ(algo->run(c.nullFrameSource ? nullptr : &frames, c.nullStore ? nullptr : &store), c.ok);
    EXPECT_EQ(log_.lines(), c.log);
    expectNoContext(log_);

    QStringList expected;
    if (!c.nullStore) {
        // 9 is the type code under which "ROI" is declared. With a null store there is nothing to
        // record the request, so the line is not expected.
        expected << "getValue ROI 9";
    }
    for (int i = 0; i < c.currentFrameCalls; ++i) {
        expected << "currentFrame";
    }
    if (c.ok) {
        expected << "setValue center"
                 << "setValue image"
                 << "setValue centerRoi";
    }
    EXPECT_EQ(calls, expected);
}

const Regions kOneCircle{{circle(320.5f, 240.25f, 50)}};

// A region counts as a circle by its first entry: a circle in second place still logs "no circle
// count". The warning for more than one goes by regions, as its case holds two regions but a
// single circle, and the run still succeeds. The size cases differ by one column, by one row or by
// swapped sides, so comparing areas would not do. Where a case gives a last number, it names the
// call from which the source answers null.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunOutcome,
    testing::Values(
        RunCase{"empty frame", cv::Mat(), roiRecord(kOneCircle, {640, 480}), {kStart, kGrayEmpty}, 2, false},
        RunCase{"two-channel frame", cv::Mat(480, 640, CV_8UC2, cv::Scalar(1, 2)),
                roiRecord(kOneCircle, {640, 480}), {kStart, kGrayEmpty}, 3, false},
        RunCase{"roiMat one column wider", colourFrame(), roiRecord(kOneCircle, {641, 480}),
                {kStart, kSizeMismatch}, 3, false},
        RunCase{"roiMat of another height", colourFrame(), roiRecord(kOneCircle, {640, 479}),
                {kStart, kSizeMismatch}, 3, false},
        RunCase{"roiMat with the frame's rows and columns swapped", colourFrame(), roiRecord(kOneCircle, {480, 640}),
                {kStart, kSizeMismatch}, 3, false},
        RunCase{"no ROI in the store", colourFrame(), kNoRoi, {kStart, kSizeMismatch}, 3, false},
        RunCase{"ROI of another type", colourFrame(), kNotARecord, {kStart, kSizeMismatch}, 3, false},
        RunCase{"empty region list", colourFrame(), roiRecord({}, {640, 480}), {kStart, kNoCircle}, 3, false},
        RunCase{"no region starts with a circle", colourFrame(),
                roiRecord({{ShapeEntry{2, {1, 2, 3}}, circle(320, 240, 50)}}, {640, 480}), {kStart, kNoCircle}, 3,
                false},
        RunCase{"more than one region", colourFrame(),
                roiRecord({{ShapeEntry{2, {}}}, {circle(320, 240, 50)}}, {640, 480}),
                {kStart, kMoreThanOne, kFinish}, 3, true},
        RunCase{"square leaves the frame", colourFrame(), roiRecord({{circle(20, 240, 50)}}, {640, 480}),
                {kStart, kFinish}, 3, true},
        RunCase{"16-bit frame", colourFrame(CV_16U), roiRecord(kOneCircle, {640, 480}),
                {kStart, kNoPicture, kFinish}, 3, true},
        RunCase{"null value store", colourFrame(), kNoRoi, {kStart, kSizeMismatch}, 3, false, 0, true},
        RunCase{"null frame source", colourFrame(), roiRecord(kOneCircle, {640, 480}), {kStart, kGrayEmpty}, 0,
                false, 0, false, true},
        RunCase{"no record on the second call", colourFrame(), roiRecord(kOneCircle, {640, 480}),
                {kStart, kGrayEmpty}, 2, false, 2},
        RunCase{"no record on the third call", colourFrame(), roiRecord(kOneCircle, {640, 480}),
                {kStart, kGrayEmpty}, 3, false, 3}),
    CaseName());

// Frames of every accepted layout reach the same grey frame and overlay.
struct LayoutCase {
    const char* what;
    cv::Mat frame;
    int grayCode;  // -1: the frame is grey already
};

CALICENTER_PRINT_CASE(LayoutCase)

class RunLayout : public ModuleTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(RunLayout, PublishesFromTheGreyFrame) {
    const LayoutCase& c = GetParam();
    cv::Mat gray;
    if (c.grayCode < 0) {
        // A grey frame is expected to pass through unconverted, so it serves as its own reference.
        gray = c.frame;
    } else {
        cv::cvtColor(c.frame, gray, c.grayCode);
    }
    host::ValueStore store;
    // The temporary pointer returned by newAlgo() lives until the full expression ends, so the
    // object outlasts the run made through it.
    ASSERT_TRUE(runOnce(*newAlgo(), c.frame, roiValue({{circle(30, 20, 8)}}, c.frame.size()), store));

    EXPECT_EQ(store.values.value("center").toPointF(), QPointF(30, 20));
    const cv::Mat templ = store.values.value("centerRoi").value<cv::Mat>();
    EXPECT_EQ(templ.type(), gray.type());
    // Radius 8 about (30, 20) gives a square from (22, 12) with sides of 16.
    EXPECT_EQ(cv::norm(templ, gray(cv::Rect(22, 12, 16, 16)), cv::NORM_INF), 0);

    const QImage picture = store.values.value("image").value<QImage>();
    ASSERT_EQ(picture.size(), QSize(c.frame.cols, c.frame.rows));
    // The bottom right pixel lies well outside the ring and at the end of the last row, so a wrong
    // row step or a skewed copy would be noticed here.
    const int g = gray.at<uchar>(c.frame.rows - 1, c.frame.cols - 1);
    EXPECT_EQ(picture.pixel(c.frame.cols - 1, c.frame.rows - 1), qRgb(g, g, g));
    EXPECT_EQ(picture.pixel(30, 20), qRgb(0, 0, 255));
}

cv::Mat randomFrame(int type, cv::Size size = {80, 60}) {
    cv::Mat m(size, type);
    // The upper bound is exclusive, so 256 lets 255 occur.
    cv::randu(m, 0, 256);
    return m;
}

// The last layout is a window into a wider frame: its rows are 600 bytes apart although a row of
// its own pixels takes 240. Code that treated the frame as one continuous block would read the
// wrong pixels.
INSTANTIATE_TEST_SUITE_P(Cases, RunLayout,
                         testing::Values(LayoutCase{"grey", randomFrame(CV_8UC1), -1},
                                         LayoutCase{"colour", randomFrame(CV_8UC3), cv::COLOR_BGR2GRAY},
                                         LayoutCase{"colour with alpha", randomFrame(CV_8UC4), cv::COLOR_BGRA2GRAY},
                                         LayoutCase{"region of a larger frame",
                                                    randomFrame(CV_8UC3, {200, 150})(cv::Rect(13, 7, 80, 60)),
                                                    cv::COLOR_BGR2GRAY}),
                         CaseName());

// Without an 8-bit picture the run still succeeds: "image" holds a null QImage, while centre and
// template are published as usual. The template keeps the frame's 16-bit depth in one channel.
TEST_F(Run, SixteenBitFramePublishesANullPictureWithCentreAndTemplate) {
    host::ValueStore store;
    ASSERT_TRUE(runOnce(*newAlgo(), cv::Mat(60, 80, CV_16UC3, cv::Scalar(1000, 2000, 3000)),
                        roiValue({{circle(30, 20, 8)}}, {80, 60}), store));
    EXPECT_EQ(store.values.value("center").toPointF(), QPointF(30, 20));
    EXPECT_TRUE(store.values.value("image").value<QImage>().isNull());
    const cv::Mat templ = store.values.value("centerRoi").value<cv::Mat>();
    EXPECT_EQ(templ.type(), CV_16UC1);
    EXPECT_EQ(templ.size(), cv::Size(16, 16));
}

TEST_F(Run, LetsOpenCVsExceptionPassToTheHost) {
    host::ValueStore store;
    // OpenCV's colour conversion does not take 64-bit floating-point pixels, so it throws. The
    // exception has to reach the caller, with no centre stored before it.
    EXPECT_THROW(runOnce(*newAlgo(), cv::Mat(60, 80, CV_64FC3, cv::Scalar::all(0.5)),
                         roiValue({{circle(30, 20, 8)}}, {80, 60}), store),
                 cv::Exception);
    EXPECT_FALSE(store.values.contains("center"));
}

TEST_F(Run, EmptyTemplateIsPublishedAsAnEmptyMatrix) {
    host::ValueStore store;
    // The square about x = 620 would reach to 670, past the frame's width of 640. It is not
    // clipped to the part that fits: the template is empty, while the centre is published
    // unchanged.
    ASSERT_TRUE(runOnce(*newAlgo(), colourFrame(), roiValue({{circle(620, 240, 50)}}, {640, 480}), store));
    const QVariant templ = store.values.value("centerRoi");
    // An empty matrix still has to arrive as a cv::Mat, so a host can tell it from a value that
    // was never set.
    EXPECT_EQ(templ.userType(), qMetaTypeId<cv::Mat>());
    EXPECT_TRUE(templ.value<cv::Mat>().empty());
    EXPECT_EQ(store.values.value("center").toPointF(), QPointF(620, 240));
}

// A host registers the record type itself before the module first reads
// one; the module must read that very record in place.
TEST_F(Run, ReadsTheRecordTypeTheHostRegistered) {
    const int hostId = qRegisterMetaType<HB_DETECTOR_ROI_DATA>("HB_DETECTOR_ROI_DATA");
    const QVariant roi = roiValue({{circle(150.25f, 99.75f, 40)}}, {300, 200});
    // The value built by the test must carry the host's id, or the run below would not exercise
    // the host's registration.
    ASSERT_EQ(roi.userType(), hostId);
    host::ValueStore store;
    ASSERT_TRUE(runOnce(*newAlgo(), randomFrame(CV_8UC1, {300, 200}), roi, store));
    EXPECT_EQ(store.values.value("center").toPointF(), QPointF(150.25, 99.75));
    EXPECT_EQ(store.values.value("centerRoi").value<cv::Mat>().size(), cv::Size(80, 80));
    // After the run the name still leads to the host's id, so the module's own registration has
    // not replaced it.
    EXPECT_EQ(QMetaType::type("HB_DETECTOR_ROI_DATA"), hostId);
}

// Published values keep their data after the run's locals are gone and the
// frame is released.
TEST_F(Run, OutputsOutliveTheFrame) {
    cv::Mat frame = randomFrame(CV_8UC1, {100, 80});
    // The expected pixels need a copy of their own, because the frame is overwritten below.
    const cv::Mat expected = frame(cv::Rect(40, 30, 20, 20)).clone();
    host::ValueStore store;
    ASSERT_TRUE(runOnce(*newAlgo(), frame, roiValue({{circle(50, 40, 10)}}, {100, 80}), store));
    // Releasing drops just one reference to the pixels. Zeroing them first shows up a template
    // that still shares the frame's buffer, a real possibility for a frame that is grey from the
    // start.
    frame.setTo(cv::Scalar(0));
    frame.release();
    EXPECT_EQ(cv::norm(store.values.value("centerRoi").value<cv::Mat>(), expected, cv::NORM_INF), 0);
}

// A matrix of more than two dimensions has rows and columns of -1, so such a
// frame matched such a roiMat, and a three-channel one converted to the plane
// of its first two sizes, which matched a roiMat of that size.
struct NDimensionalCase {
    const char* what;
    // The number of entries is the number of dimensions.
    std::vector<int> frameSizes;  // rows first, as cv::Mat takes them
    int channels;
    std::vector<int> roiSizes;
};

CALICENTER_PRINT_CASE(NDimensionalCase)

class NDimensionalMatricesPassedTheSizeCheck : public ModuleTest,
                                               public testing::WithParamInterface<NDimensionalCase> {
protected:
    LogCapture log_;
};

TEST_P(NDimensionalMatricesPassedTheSizeCheck, NowTheyFailIt) {
    const NDimensionalCase& c = GetParam();
    host::CallLog calls;
    host::FrameSource frames(&calls);
    frames.record.frameImage = cv::Mat(static_cast<int>(c.frameSizes.size()), c.frameSizes.data(),
                                       CV_8UC(c.channels), cv::Scalar::all(9));
    // Built by hand, because roiValue takes a two-dimensional size.
    HB_DETECTOR_ROI_DATA record;
    // The circle's square, from (1, 1) to (3, 3), fits in a plane of 4 by 5, so the size check is
    // left as the reason to refuse.
    record.regions = {{circle(2, 2, 1)}};
    record.roiMat = cv::Mat(static_cast<int>(c.roiSizes.size()), c.roiSizes.data(), CV_8UC1, cv::Scalar(0));
    host::ValueStore store(&calls);
    store.values.insert(QStringLiteral("ROI"), QVariant::fromValue(record));

    EXPECT_FALSE(newAlgo()->run(&frames, &store));
    EXPECT_THAT(log_.lines(), ElementsAre(kStart, kSizeMismatch));
    // The frame is requested three times as in a normal run, and no value is set.
    EXPECT_EQ(calls, QStringList({"getValue ROI 9", "currentFrame", "currentFrame", "currentFrame"}));
}

// Equal sizes do not help: a 4x5x6 frame is refused even with a 4x5x6 roiMat. The last case turns
// it round, with a plane frame and a roiMat whose third size is 1; the first two sizes agree and
// the number of dimensions does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, NDimensionalMatricesPassedTheSizeCheck,
    testing::Values(NDimensionalCase{"grey 4x5x6 frame, 9x9x9x9 roiMat", {4, 5, 6}, 1, {9, 9, 9, 9}},
                    NDimensionalCase{"grey 4x5x6 frame, 4x5x6 roiMat", {4, 5, 6}, 1, {4, 5, 6}},
                    NDimensionalCase{"colour 4x5x6 frame, roiMat of its first two sizes", {4, 5, 6}, 3, {4, 5}},
                    NDimensionalCase{"colour and alpha 4x5x6 frame, roiMat of its first two sizes", {4, 5, 6}, 4,
                                     {4, 5}},
                    NDimensionalCase{"plane frame, 4x5x1 roiMat", {4, 5}, 3, {4, 5, 1}}),
    CaseName());

// Today no exception can come between the first and the last value; the
// values are made before the first is published so that none ever will.
class PublishingWasNotAllOrNothing : public ModuleTest {
protected:
    // Host calls and log lines in the one order in which they happened.
    static host::CallLog* events_;

    // Qt's message handler is a plain function pointer, so the lambda cannot capture this fixture
    // and reaches the list through the static events_. The pointer is set before the handler is
    // installed, so no message can find it null.
    PublishingWasNotAllOrNothing() {
        events_ = &calls_;
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            events_->append("log " + text);
        });
    }
    // The reverse order of the constructor: the earlier handler goes back first, and only then is
    // the pointer cleared.
    ~PublishingWasNotAllOrNothing() override {
        qInstallMessageHandler(previous_);
        events_ = nullptr;
    }

    // The frame source, the store and the message handler append to the same list, which makes the
    // order across the three visible.
    bool runOn(const cv::Mat& frame) {
        host::FrameSource frames(&calls_);
        frames.record.frameImage = frame;
        host::ValueStore store(&calls_);
        store.values.insert(QStringLiteral("ROI"), roiValue({{circle(30, 20, 8)}}, frame.size()));
        // Clearing comes before newAlgo(), so a line logged while the object is made would count
        // as part of the run. The list belongs to the fixture and can still be read when the run
        // ends in an exception.
        calls_.clear();
        return newAlgo()->run(&frames, &store);
    }

    host::CallLog calls_;
    QtMessageHandler previous_;
};

host::CallLog* PublishingWasNotAllOrNothing::events_ = nullptr;

// The one change the host sees: the picture's debug line now comes before
// "center", no longer between "center" and "image".
TEST_F(PublishingWasNotAllOrNothing, NowThePictureIsMadeBeforeTheFirstValue) {
    EXPECT_TRUE(runOn(cv::Mat(60, 80, CV_16UC3, cv::Scalar::all(1000))));
    // The failed picture conversion is logged after the last request for the frame and before the
    // first setValue. This position is the evidence that the values are ready before publishing
    // begins.
    EXPECT_EQ(calls_, QStringList({"log start cali center", "getValue ROI 9", "currentFrame", "currentFrame",
                                   "currentFrame", "log ERROR: Mat could not be converted to QImage.",
                                   "setValue center", "setValue image", "setValue centerRoi",
                                   "log finish cali center"}));
}

// A grey frame of a depth OpenCV cannot turn into three channels.
TEST_F(PublishingWasNotAllOrNothing, NowAFailedPictureLeavesNothingPublished) {
    // Both types have one channel, so the frame is accepted as grey and the exception comes later,
    // when the picture is made. That is the step after which a run that published as it went would
    // have left "center" behind.
    for (int type : {CV_8SC1, CV_64FC1}) {
        SCOPED_TRACE(type);
        EXPECT_THROW(runOn(cv::Mat(60, 80, type, cv::Scalar::all(1))), cv::Exception);
        // The filter keeps the entries that contain "setValue", so the host must not have received
        // even one value.
        EXPECT_TRUE(calls_.filter("setValue").isEmpty()) << calls_.join(", ").toStdString();
    }
}

}  // namespace

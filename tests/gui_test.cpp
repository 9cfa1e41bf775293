/*
 * Drives the marking window, its panels and its command line from the outside: mouse, key, wheel
 * and drop events or file opens go in, and the mark, the panels' texts, the saved files and
 * grabbed pixels are checked. Window tests built on the shared fixture get a fresh window and
 * temporary folder per test. Frames load and module runs answer through the event loop, so a test
 * gives its input, waits for a signal or for a result that matches the present mark, and checks
 * after that. Points are given in frame pixels and turned into widget pixels through the view,
 * which must be placed first.
 */
#include "support/case_name.h"

#include "calibration/log_lines.h"
#include "common/exit_status.h"
#include "common/input/region_record.h"
#include "gui/display_image.h"
#include "gui/gui_options.h"
#include "gui/main_window.h"
#include "gui/mark_editor.h"
#include "gui/marking_view.h"
#include "gui/message_bar.h"
#include "gui/refinement_panel.h"
#include "gui/result_panel.h"
#include "gui/strip_chart.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio/registry.hpp>

#include <cmath>
#include <functional>
#include <initializer_list>

using namespace calicenter;
using namespace calicenter::gui;

namespace {

// Delivers one mouse event straight to the widget and returns once it has been handled. The button
// is the one that changed, the buttons are those held down after the event; a move therefore
// carries no button but keeps the held one in the second argument.
void sendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
               const QPoint& at) {
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Press, a few moves with the button held, release: what a hand does.
void drag(QWidget* widget, Qt::MouseButton button, const QPoint& from, const QPoint& to) {
    sendMouse(widget, QEvent::MouseButtonPress, button, button, from);
    constexpr int kSteps = 5;
    for (int i = 1; i <= kSteps; ++i) {
        // Multiplying before dividing keeps the steps even and makes the last one land exactly on
        // the end point: a drag 40 px wide moves to 8, 16, 24, 32 and 40.
        sendMouse(widget, QEvent::MouseMove, Qt::NoButton, button, from + (to - from) * i / kSteps);
    }
    // The released button is no longer among those held, so the held set is empty here.
    sendMouse(widget, QEvent::MouseButtonRelease, button, Qt::NoButton, to);
}

// Press and release at one pixel with no move between them, which is what tells a click from a
// drag.
void click(QWidget* widget, const QPoint& at) {
    sendMouse(widget, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
    sendMouse(widget, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
}

// The widget pixel that shows the frame point.
QPoint widgetPixel(const FrameView* view, const QPointF& framePoint) {
    // Rounded down, not towards zero: a point at -0.5 lies in widget pixel -1, while a plain cast
    // would put it in pixel 0.
    const QPointF at = view->frameToWidget(framePoint);
    return QPoint(int(std::floor(at.x())), int(std::floor(at.y())));
}

// The point of the circle at `degrees` from +x, clockwise on screen (y grows downwards).
QPointF pointOnCircle(const MarkedCircle& circle, double degrees) {
    // With y growing downwards a positive angle turns clockwise: on a circle of radius 60 about
    // (200, 150), 90 degrees gives (200, 210), the lowest point on screen.
    const double a = degrees * M_PI / 180.0;
    return circle.center() + circle.radius * QPointF(std::cos(a), std::sin(a));
}

// A click on the circle's edge at each of the angles, in turn.
void clickOnEdge(MarkingView* view, const MarkedCircle& circle, std::initializer_list<double> degrees) {
    for (const double angle : degrees) {
        click(view, widgetPixel(view, pointOnCircle(circle, angle)));
    }
}

// Polls the condition while running the event loop, which is what lets finished loads and module
// runs reach the window. The condition is tested before the clock, so one that comes true during
// the last wait still counts. On a timeout it returns false and the caller decides what that
// means.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(2);
    }
    return true;
}

// The words a POSIX shell makes of the line.
QStringList shellWords(const QString& line) {
    QProcess process;
    // The line is appended unquoted, so the shell itself splits and unquotes it; printf repeats
    // its format for each word and so prints one word a line. A word with a line break in it would
    // come back as two, and an empty word is dropped.
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' ") + line});
    // A shell that does not start or finish in time gives an empty list, so callers check the size
    // or use value(0) before relying on a word.
    if (!process.waitForFinished(10000)) {
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A mid-grey frame with a bright ring.
cv::Mat ringFrame(int type, cv::Size size = {400, 300}, cv::Point center = {200, 150}, int radius = 60) {
    // The depth decides the grey levels: 80 and 220 in 8 bits, 20000 and 60000 in 16. Scalar::all
    // fills the alpha channel too where the type has one.
    cv::Mat frame(size, type, cv::Scalar::all(CV_MAT_DEPTH(type) == CV_16U ? 20000 : 80));
    // Only an outline 4 px thick is drawn, so the pixel at the centre keeps the background's
    // level; the overlay test relies on that when it expects grey 80 there.
    cv::circle(frame, center, radius, cv::Scalar::all(CV_MAT_DEPTH(type) == CV_16U ? 60000 : 220), 4, cv::LINE_AA);
    return frame;
}

// Common ground of the window tests: a shown window with the module's path and an empty message
// bar, a folder for the files, and helpers that wait for what arrives later through the event
// loop.
class Gui : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(CALICENTER_TEST_OUTPUT_DIR));
        ASSERT_TRUE(dir_.isValid());
        window_.resize(1200, 800);
        window_.show();
        // Until the window is exposed the view may not have its final size, and the widget pixels
        // computed from it would be wrong.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        // A message left over from the start would be mistaken for the one a test provokes, so the
        // bar has to be empty here.
        ASSERT_TRUE(window_.messageBar()->text().isEmpty()) << window_.messageBar()->text().toStdString();
    }

    MarkingView* view() const { return window_.view(); }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Writes the frame into the test's folder in the format its extension names and returns the
    // full path. It uses EXPECT because an ASSERT cannot stand in a function that returns a value.
    QString writeFrame(const QString& name, const cv::Mat& frame) const {
        EXPECT_TRUE(cv::imwrite(path(name).toStdString(), frame));
        return path(name);
    }

    void openAndWait(const QString& file) {
        // The spy has to exist before the open is asked for, and wait() counts what is emitted
        // while it runs the event loop. A failed ASSERT here leaves this helper, not the test that
        // called it.
        QSignalSpy changed(&window_.document(), &FrameDocument::frameChanged);
        window_.openFrame(file);
        ASSERT_TRUE(changed.wait(30000)) << "the frame did not open";
    }

    // The result on screen once the runner has caught up with the mark.
    RunResultPtr settledResult() {
        // Three conditions together: the runner is idle, there is a result, and that result was
        // computed for the mark as it is now. Idleness alone would also hold for a result that
        // belongs to an earlier mark.
        const bool settled = waitUntil([this] {
            const RunResultPtr& shown = window_.shownResult();
            return !window_.runner().isBusy() && shown && window_.mark().circle() &&
                   shown->mark == *window_.mark().circle();
        });
        // A timeout is reported as a failure but the function still returns what is shown, which
        // may be null or belong to an earlier mark; callers assert on the pointer before using it.
        EXPECT_TRUE(settled) << "no result for the present mark";
        return window_.shownResult();
    }

    // Declared before the window and so destroyed after it: the files a window has open or is
    // loading are still there while it shuts down.
    QTemporaryDir dir_{QStringLiteral(CALICENTER_TEST_OUTPUT_DIR "/gui-XXXXXX")};
    MainWindow window_{QStringLiteral(CALICENTER_MODULE_PATH)};
};

// Compares the floats without a tolerance, so it suits marks whose values must come out exactly.
// If there is no mark, the ASSERT ends this helper before the empty optional is read.
void expectMark(const MarkModel& mark, const MarkedCircle& expected) {
    ASSERT_TRUE(mark.circle().has_value());
    EXPECT_EQ(mark.circle()->x, expected.x);
    EXPECT_EQ(mark.circle()->y, expected.y);
    EXPECT_EQ(mark.circle()->radius, expected.radius);
}

// How the view is placed before the drag.
struct ViewCase {
    const char* what;
    // Called after the frame is set and before the drag's pixels are computed. It may change the
    // scale and the origin, but has to leave frame points (100, 80) and (140, 80) in the view.
    std::function<void(FrameView*)> place;
};
CALICENTER_PRINT_CASE(ViewCase)

class GuiDrag : public Gui, public testing::WithParamInterface<ViewCase> {};

// The same drag in frame coordinates has to give the same mark however the view was placed before
// it.
TEST_P(GuiDrag, FromCentreOutwardsMarksTheCircle) {
    window_.document().setFrame(ringFrame(CV_8UC1));
    GetParam().place(view());
    // Both ends are converted after the view was placed; computed earlier they would point at
    // other frame pixels. The press gives the centre and the distance to the release the radius,
    // 140 - 100 = 40.
    drag(view(), Qt::LeftButton, widgetPixel(view(), {100, 80}), widgetPixel(view(), {140, 80}));
    expectMark(window_.mark(), {100, 80, 40});
}

// Every placement ends at a scale of 1 or 3, where the drag's 40 frame pixels are a whole number
// of screen pixels, so the marks can be compared exactly.
INSTANTIATE_TEST_SUITE_P(
    Views, GuiDrag,
    testing::Values(ViewCase{"one to one", [](FrameView* v) { v->actualSize(); }},
                    ViewCase{"three times, panned with the middle button",
                             [](FrameView* v) {
                                 v->setScale(3.0, QPointF(v->width() / 2.0, v->height() / 2.0));
                                 // At 3x the pan of 217 by 89 screen pixels is 72 1/3 by 29 2/3
                                 // frame pixels, so a mapping that is right only for an origin on
                                 // a whole frame pixel fails here.
                                 drag(v, Qt::MiddleButton, QPoint(300, 300), QPoint(517, 389));
                             }},
                    ViewCase{"three times, panned with space held",
                             [](FrameView* v) {
                                 v->setScale(3.0, QPointF(v->width() / 3.0, v->height() / 3.0));
                                 v->setFocus();
                                 // Space held down turns the left button's drag into a pan, so the
                                 // key is pressed before the drag begins.
                                 QTest::keyPress(v, Qt::Key_Space);
                                 drag(v, Qt::LeftButton, QPoint(500, 400), QPoint(611, 503));
                                 // Without the release the test's own left drag would pan as well,
                                 // and no circle would be marked.
                                 QTest::keyRelease(v, Qt::Key_Space);
                             }},
                    ViewCase{"zoomed by the wheel around the pointer", [](FrameView* v) {
                                 v->actualSize();
                                 const QPoint at = widgetPixel(v, {120, 90});
                                 // An angle delta of 240 is two notches of a common wheel, at 120
                                 // a notch; each is expected to zoom by 1.25, together 1.5625.
                                 QWheelEvent wheel(QPointF(at), QPointF(v->mapToGlobal(at)), QPoint(), QPoint(0, 240),
                                                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                                 QApplication::sendEvent(v, &wheel);
                                 EXPECT_DOUBLE_EQ(v->scale(), 1.25 * 1.25);
                                 // The frame point under the pointer stays there (to within the whole-pixel origin).
                                 EXPECT_NEAR(v->frameAt(at).x(), 120.0, 1.0);
                                 EXPECT_NEAR(v->frameAt(at).y(), 90.0, 1.0);
                                 // At 1.5625x the drag's 40 frame pixels would be 62.5 screen
                                 // pixels and could not come out exactly; at 3x they are 120.
                                 v->setScale(3.0, QPointF(at));
                             }}),
    CaseName());

TEST_F(Gui, FitShowsTheWholeFrameAndHighZoomTheGrid) {
    window_.document().setFrame(ringFrame(CV_8UC1, {400, 300}));
    // Whole coordinates are pixel centres, so a frame of 400 x 300 reaches from -0.5 to 399.5 and
    // from -0.5 to 299.5.
    const QPointF topLeft = view()->frameToWidget({-0.5, -0.5});
    const QPointF bottomRight = view()->frameToWidget({399.5, 299.5});
    EXPECT_GE(topLeft.x(), 0);
    EXPECT_GE(topLeft.y(), 0);
    EXPECT_LE(bottomRight.x(), view()->width());
    EXPECT_LE(bottomRight.y(), view()->height());
    // Lying inside the view is not enough, as a tiny picture would too: along one direction at
    // least the frame has to fill the view to within a pixel. Which direction it is depends on the
    // shape of the view.
    EXPECT_TRUE(std::fabs(bottomRight.x() - topLeft.x() - view()->width()) <= 1 ||
                std::fabs(bottomRight.y() - topLeft.y() - view()->height()) <= 1);

    // At 16x the edge between pixels (10, 10) and (11, 10), both grey 80,
    // shows; their insides do not change.
    view()->setScale(16.0, QPointF());
    // x = 10.5 is the border between pixel 10 and pixel 11, since their centres lie at 10 and 11.
    view()->centerOn({10.5, 10});
    const QImage shot = view()->grab().toImage();
    const QPoint edge = widgetPixel(view(), {10.5, 10});
    // Both neighbours have the same grey, so a difference at their border can only come from the
    // grid drawn over the frame.
    EXPECT_NE(shot.pixel(edge), shot.pixel(widgetPixel(view(), {10, 10})));
    EXPECT_EQ(shot.pixel(widgetPixel(view(), {10, 10})), shot.pixel(widgetPixel(view(), {11, 10})));
    // At 4x the same border has to look like the pixel's inside: the grid belongs to high zoom and
    // would hide the picture here.
    view()->setScale(4.0, QPointF());
    const QImage coarse = view()->grab().toImage();
    EXPECT_EQ(coarse.pixel(widgetPixel(view(), {10.5, 10})), coarse.pixel(widgetPixel(view(), {10, 10})));
}

TEST_F(Gui, PanningLeavesTheMarkAlone) {
    window_.document().setFrame(ringFrame(CV_8UC1));
    window_.mark().setCircle({100, 80, 40});
    QSignalSpy changes(&window_.mark(), &MarkModel::changed);
    // The drag starts right on the mark's centre, where the left button would take hold of the
    // mark and move it; the middle button has to pan even there.
    drag(view(), Qt::MiddleButton, widgetPixel(view(), {100, 80}), widgetPixel(view(), {150, 120}));
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(Gui, ThreeClicksOnTheEdgeGiveTheCircle) {
    window_.document().setFrame(ringFrame(CV_8UC1));
    // Deliberately not the ring in the picture, which is centred on (200, 150): the centre differs
    // by 0.25 and 0.5 px, more than the tolerance, so a circle taken from the picture and not from
    // the clicks would fail.
    const MarkedCircle truth{200.25f, 150.5f, 60.0f};
    view()->setScale(4.0, QPointF());
    view()->centerOn(truth.center());
    // The three points lie 120 degrees apart, the spread in which rounding a click to a whole
    // pixel disturbs the circle through them least.
    clickOnEdge(view(), truth, {10.0, 130.0, 250.0});
    // Each click lands within half a screen pixel, an eighth of a frame pixel
    // at 4x; the worst those three roundings can do to this circle is 0.207 px
    // (every corner of the eighths tried).
    constexpr double kClickTolerance = 0.21;
    ASSERT_TRUE(window_.mark().circle().has_value());
    EXPECT_NEAR(window_.mark().circle()->x, truth.x, kClickTolerance);
    EXPECT_NEAR(window_.mark().circle()->y, truth.y, kClickTolerance);
    EXPECT_NEAR(window_.mark().circle()->radius, truth.radius, kClickTolerance);
    // The third click completes the circle and uses up the points; any left over would count
    // towards the next circle.
    EXPECT_TRUE(view()->edgePoints().isEmpty());
}

TEST_F(Gui, ThreeClicksOnALineMarkNothing) {
    window_.document().setFrame(ringFrame(CV_8UC1));
    view()->actualSize();
    QSignalSpy notices(view(), &MarkingView::notice);
    // All three points have y = 60, and no circle passes through three points of one line.
    for (int x : {50, 100, 150}) {
        click(view(), widgetPixel(view(), QPointF(x, 60)));
    }
    EXPECT_FALSE(window_.mark().circle().has_value());
    // One notice for the three clicks: the first two are ordinary, and the third is where the line
    // is noticed.
    EXPECT_EQ(notices.count(), 1);
}

// Two points clicked on one frame and a third on the next would give a
// circle through points of two different pictures.
TEST_F(Gui, EdgeClicksOnThePreviousFrameDoNotCarryOver) {
    window_.document().setFrame(ringFrame(CV_8UC1));
    view()->actualSize();
    const MarkedCircle truth{200, 150, 60};
    clickOnEdge(view(), truth, {10.0, 130.0});
    ASSERT_EQ(view()->edgePoints().size(), 2);
    window_.document().setFrame(ringFrame(CV_8UC1, {500, 400}));
    EXPECT_TRUE(view()->edgePoints().isEmpty());
    // Placed again because a new frame may change how the view is placed, and the click below
    // needs its pixel inside the view.
    view()->actualSize();
    click(view(), widgetPixel(view(), {300, 200}));
    EXPECT_FALSE(window_.mark().circle().has_value());
    // The click counts as the first point of a new circle, not as the third of the old one.
    EXPECT_EQ(view()->edgePoints().size(), 1);
}

TEST_F(Gui, HandlesMoveAndResize) {
    window_.document().setFrame(ringFrame(CV_8UC1));
    view()->actualSize();
    window_.mark().setCircle({100, 80, 40});
    // Taken at its centre, the mark moves with the drag, here by (20, -10), and keeps its radius.
    drag(view(), Qt::LeftButton, widgetPixel(view(), {100, 80}), widgetPixel(view(), {120, 70}));
    expectMark(window_.mark(), {120, 70, 40});
    // The rightmost point of the moved circle is at 120 + 40 = 160. Pulled out to 170 it leaves
    // the centre alone and sets the radius to 170 - 120 = 50.
    drag(view(), Qt::LeftButton, widgetPixel(view(), {160, 70}), widgetPixel(view(), {170, 70}));
    expectMark(window_.mark(), {120, 70, 50});
}

// Stroked only along the arc in view; it must still pass where it should.
TEST_F(Gui, CircleFarLargerThanTheViewIsDrawnWhereItCrosses) {
    window_.document().setFrame(ringFrame(CV_8UC1));
    view()->setScale(16.0, QPointF());
    view()->centerOn({200, 150});
    const QPoint middle(view()->width() / 2, view()->height() / 2);
    // The frame point is read back from the middle pixel, so the circle below passes through that
    // very pixel whatever rounding the view's origin has.
    const QPointF through = view()->frameAt(middle);
    // With its centre 5000 px to the left, the circle's rightmost point falls on the middle of the
    // view; at 16x the radius is 80000 screen pixels.
    window_.mark().setCircle({float(through.x() - 5000), float(through.y()), 5000});
    const QImage shot = view()->grab().toImage();
    // Looks for the ring's green within 2 px either side of the given offset, on a row 40 screen
    // pixels below the middle. That is 2.5 frame pixels, over which a circle of radius 5000 bends
    // by 2.5² / 10000 = 0.0006 px, so the ring still counts as upright there.
    const auto ringAt = [&](int dx) {
        for (int d = -2; d <= 2; ++d) {
            const QRgb c = shot.pixel(middle + QPoint(dx + d, 40));
            if (qGreen(c) > 170 && qRed(c) < 90 && qBlue(c) < 90) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(ringAt(0));
    // Nothing green 30 px to either side: the ring is a thin line where it should be, not a filled
    // area or a second stroke.
    EXPECT_FALSE(ringAt(-30));
    EXPECT_FALSE(ringAt(30));
    // An infinite radius has no arc to stroke. The grab makes the view paint it, and getting
    // through the paint is the whole check.
    window_.mark().setCircle({100, 80, std::numeric_limits<float>::infinity()});
    view()->grab();
}

TEST_F(Gui, ArrowKeysNudgeByOneAndShiftByATenth) {
    window_.document().setFrame(ringFrame(CV_8UC1));
    window_.mark().setCircle({100, 80, 40});
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_Right);
    expectMark(window_.mark(), {101, 80, 40});
    QTest::keyClick(view(), Qt::Key_Up);
    expectMark(window_.mark(), {101, 79, 40});
    QTest::keyClick(view(), Qt::Key_Down, Qt::ShiftModifier);
    // Compared exactly, so the nudge from 79 has to end on the float nearest to 79.1.
    expectMark(window_.mark(), {101, 79.1f, 40});
    QTest::keyClick(view(), Qt::Key_Left, Qt::ShiftModifier);
    expectMark(window_.mark(), {100.9f, 79.1f, 40});
    // The field shows the shortest text that reads back as the same float, not the digits of its
    // double value.
    EXPECT_EQ(window_.markEditor()->xField()->text(), "100.9");
    EXPECT_EQ(window_.markEditor()->yField()->text(), "79.1");
}

TEST_F(Gui, TypedValuesAreTakenExactly) {
    window_.document().setFrame(ringFrame(CV_8UC1));
    MarkEditor* editor = window_.markEditor();
    // No mark exists at the start, so the mark checked below has to come from the three fields
    // alone, filled one after the other.
    for (auto [field, text] : {std::pair{editor->xField(), "123.456"}, std::pair{editor->yField(), "78.9"},
                               std::pair{editor->radiusField(), "33.3"}}) {
        field->setText(QString::fromLatin1(text));
        // setText() does not emit editingFinished, which a person's Enter or change of focus
        // would; it is emitted here so that the editor takes the value.
        emit field->editingFinished();
    }
    expectMark(window_.mark(), {123.456f, 78.9f, 33.3f});
    EXPECT_EQ(editor->xField()->text(), "123.456");
}

// A frame format for the comparison of window and command line: its name and the OpenCV type the
// frame is made in.
struct FrameCase {
    const char* what;
    int type;
};
CALICENTER_PRINT_CASE(FrameCase)

class GuiAgreesWithCli : public Gui, public testing::WithParamInterface<FrameCase> {};

// The copied command line, run, prints what the window shows.
TEST_P(GuiAgreesWithCli, ResultEqualsWhatCaliCenterPrints) {
    // Opened from a file, not set directly: the command line needs a path the other program can
    // read, and the frame has to pass through the same decoding in both.
    openAndWait(writeFrame("frame.png", ringFrame(GetParam().type)));
    view()->actualSize();
    drag(view(), Qt::LeftButton, widgetPixel(view(), {200, 150}), widgetPixel(view(), {260, 150}));
    view()->setFocus();
    // The two nudges of a tenth leave the mark at about (200.1, 150.1), values a float does not
    // hold exactly, so any digits lost on the way into the command line would show in the
    // comparison.
    QTest::keyClick(view(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(view(), Qt::Key_Down, Qt::ShiftModifier);
    const RunResultPtr shown = settledResult();
    ASSERT_TRUE(shown);

    const QString line = window_.commandLine();
    // The line is split by a real shell, so its quoting is tested with it. value(0) gives an empty
    // string, not a crash, where the shell returned nothing.
    ASSERT_EQ(shellWords(line).value(0), QFileInfo(CALI_CENTER_EXE).absoluteFilePath()) << line.toStdString();
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QByteArray printed = process.readAllStandardOutput().trimmed();
    // Compared byte for byte after the line end is trimmed: number formats and the order of the
    // keys have to agree too, not just the values.
    EXPECT_EQ(printed, shown->reportJson());

    const QJsonObject report = QJsonDocument::fromJson(printed).object();
    EXPECT_EQ(window_.resultPanel()->answerText(), "true");
    const QJsonObject center = report.value("center").toObject();
    // The panel writes the centre with the shortest digits that read back as the same double, so
    // no rounding separates it from the report.
    EXPECT_EQ(window_.resultPanel()->centerText(),
              QString::number(center.value("x").toDouble(), 'g', QLocale::FloatingPointShortest) + ", " +
                  QString::number(center.value("y").toDouble(), 'g', QLocale::FloatingPointShortest));
    const QJsonObject templ = report.value("template").toObject();
    EXPECT_EQ(window_.resultPanel()->templateText(),
              QStringLiteral("%1 × %2 px").arg(templ.value("width").toInt()).arg(templ.value("height").toInt()));
    EXPECT_THAT(window_.resultPanel()->logText().toStdString(), testing::HasSubstr("debug: finish cali center"));
    const QJsonValue image = report.value("image");
    // Both sides have to agree: the panel says "none" exactly when the report's image is null.
    EXPECT_EQ(window_.resultPanel()->overlayText().startsWith("none"), image.isNull());
    // The measured circle too: the ring is found, and the panel shows it.
    const QJsonObject refined = report.value("refined").toObject();
    // A missing or null entry turns into an empty object, which would make both coordinates 0
    // below; it has to be ruled out first.
    ASSERT_FALSE(refined.isEmpty()) << printed.toStdString();
    // The measured centre is shown to three decimals, unlike the marked centre above, which keeps
    // its full digits.
    EXPECT_EQ(window_.refinementPanel()->centerText(), QString::number(refined.value("x").toDouble(), 'f', 3) + ", " +
                                                           QString::number(refined.value("y").toDouble(), 'f', 3));
}

INSTANTIATE_TEST_SUITE_P(Frames, GuiAgreesWithCli,
                         testing::Values(FrameCase{"grey", CV_8UC1}, FrameCase{"colour", CV_8UC3},
                                         FrameCase{"colour with alpha", CV_8UC4},
                                         FrameCase{"16 bit grey", CV_16UC1}),
                         CaseName());

TEST_F(Gui, DroppedFileOpens) {
    const QString file = writeFrame("dropped.png", ringFrame(CV_8UC3));
    // The events keep a pointer to this data and do not copy it, so it has to outlive both of
    // them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    QSignalSpy changed(&window_.document(), &FrameDocument::frameChanged);
    // As on a desktop, the enter comes first: a drop is delivered only to a window that has
    // accepted the drag.
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window_, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window_, &drop);
    // The drop starts the loading and returns; the frame arrives through the event loop, so the
    // path is checked after the signal.
    ASSERT_TRUE(changed.wait(30000));
    EXPECT_EQ(window_.document().path(), file);
}

TEST_F(Gui, OverlayToggleShowsTheModulesPicture) {
    window_.document().setFrame(ringFrame(CV_8UC1));
    window_.mark().setCircle({200, 150, 60});
    // The overlay is the picture made by the module's run, so a result has to be there before the
    // switch is turned on.
    ASSERT_TRUE(settledResult());
    // Reads the full-size picture behind the view, not the screen, so neither the zoom nor the
    // mark drawn on top has a part in the colour.
    const auto centrePixel = [&] { return view()->display().levelFor(1.0).pixel(200, 150); };
    EXPECT_EQ(centrePixel(), qRgb(80, 80, 80));
    window_.overlayAction()->setChecked(true);
    EXPECT_EQ(centrePixel(), qRgb(0, 0, 255));  // the module's blue dot
    window_.overlayAction()->setChecked(false);
    EXPECT_EQ(centrePixel(), qRgb(80, 80, 80));
}

TEST_F(Gui, FalseRunSaysWhyInWords) {
    window_.document().setFrame(ringFrame(CV_8UC1));
    window_.mark().setCircle({100, 80, std::numeric_limits<float>::infinity()});
    // A run that answers false still delivers a result, and its log is what the words in the panel
    // are made from.
    const RunResultPtr shown = settledResult();
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->outputs.ok);
    EXPECT_THAT(window_.resultPanel()->answerText().toStdString(), testing::HasSubstr("no usable circle"));
    EXPECT_THAT(window_.resultPanel()->logText().toStdString(), testing::HasSubstr("warning: no circle count"));
}

// A zero radius in the middle of the frame cuts no template, its square
// leaving nothing; and the panel's notes wrap, where one unwrapped line asked
// for more width than the scroll area has and the panel's right side was cut.
TEST_F(Gui, EmptyTemplateNoteIsTrueAndWrapsInsideThePanel) {
    window_.document().setFrame(ringFrame(CV_8UC1));
    auto* splitter = window_.findChild<QSplitter*>();
    ASSERT_TRUE(splitter);
    splitter->setSizes({splitter->width(), 0});  // the side panel as narrow as it goes
    const auto* side = window_.findChild<QScrollArea*>();
    ASSERT_TRUE(side);
    // Zero is a usable radius, unlike the infinite one above: the run succeeds, but the template's
    // square has no pixels. The two asserts below hold these facts apart.
    window_.mark().setCircle({200, 150, 0});
    const RunResultPtr shown = settledResult();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->outputs.ok);
    ASSERT_TRUE(shown->outputs.templ.empty());
    const QString note = window_.resultPanel()->templateText();
    EXPECT_TRUE(note.startsWith("empty")) << note.toStdString();
    EXPECT_THAT(note.toStdString(), testing::HasSubstr("under a pixel"));
    // Lets the pending layout work run, so that the width read next already takes the new note
    // into account.
    QCoreApplication::processEvents();
    // Were the content's least width larger than the viewport, the scroll area could not shrink it
    // and its right side would be cut off.
    EXPECT_LE(side->widget()->minimumSizeHint().width(), side->viewport()->width());
}

TEST_F(Gui, UnreadableFrameShowsOneMessageAndKeepsThePreviousFrame) {
    openAndWait(writeFrame("frame.png", ringFrame(CV_8UC3)));
    // The copy shares the pixels and keeps their buffer alive. No other frame can be given the
    // same address meanwhile, so an equal data pointer later does mean the same frame.
    const cv::Mat before = window_.document().frame();
    const QString broken = path("broken.png");
    {
        // The inner scope closes the file and so writes out its bytes before the window is asked
        // to read it.
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    for (const QString& bad : {broken, path("missing.png")}) {
        SCOPED_TRACE(bad.toStdString());
        QSignalSpy failed(&window_.document(), &FrameDocument::openFailed);
        window_.openFrame(bad);
        ASSERT_TRUE(failed.wait(30000));
        // One failed open, one signal; a second would show the same message twice.
        EXPECT_EQ(failed.count(), 1);
        const QString expected = bad == broken ? QStringLiteral("cannot read image %1: not an image OpenCV can read")
                                               : QStringLiteral("cannot read image %1: no such file");
        EXPECT_EQ(window_.messageBar()->text(), expected.arg(bad));
        EXPECT_EQ(window_.document().frame().data, before.data);
        EXPECT_EQ(view()->display().size(), QSize(before.cols, before.rows));
        // The message belongs on the bar inside the window; a dialog would stop the user until it
        // was closed.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(Gui, OnlyTheLatestOfOverlappingOpensCounts) {
    // Ten times the second frame in width and in height, so it takes far longer to decode and is
    // likely to be ready after it. A load that ends late must not replace the frame asked for
    // last.
    const QString first = writeFrame("first.png", ringFrame(CV_8UC1, {3000, 2000}));
    const QString second = writeFrame("second.png", ringFrame(CV_8UC3, {300, 200}));
    QSignalSpy changed(&window_.document(), &FrameDocument::frameChanged);
    QSignalSpy failed(&window_.document(), &FrameDocument::openFailed);
    window_.openFrame(first);
    window_.openFrame(path("missing.png"));
    window_.openFrame(second);
    // Waits until nothing is loading, not for the first signal: a late second change would
    // otherwise come after the counts were read.
    ASSERT_TRUE(waitUntil([&] { return !window_.document().isLoading(); }));
    // Three opens give one change and no failure: the answers for the first frame and for the
    // missing file are dropped, as both requests had been replaced.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(window_.document().path(), second);
    EXPECT_EQ(window_.document().frame().cols, 300);
}

TEST_F(Gui, BurstOfMarkChangesKeepsOneRunInFlightAndEndsOnTheLast) {
    window_.document().setFrame(ringFrame(CV_8UC3, {3000, 2000}, {1500, 1000}, 400));
    // Runs under way now, the largest number at one moment, and runs started in total, counted
    // from the runner's signals apart from its own count of the peak.
    int inFlight = 0, most = 0, runs = 0;
    QObject::connect(&window_.runner(), &ModuleRunner::started, [&] { most = std::max(most, ++inFlight); ++runs; });
    QObject::connect(&window_.runner(), &ModuleRunner::finished, [&] { --inFlight; });
    MarkedCircle last;
    for (int i = 0; i < 50; ++i) {
        // The last step, i = 49, is (1524.5, 987.75) with radius 349. Steps of a half and a
        // quarter are exact in a float, so the results can be compared without a tolerance.
        last = {1500.0f + i * 0.5f, 1000.0f - i * 0.25f, 300.0f + i};
        window_.mark().setCircle(last);
        // Gives the runner a chance to start and finish runs between the changes; without it the
        // marks would arrive in one go and runs and marks would hardly overlap.
        QCoreApplication::processEvents();
    }
    const RunResultPtr shown = settledResult();
    ASSERT_TRUE(shown);
    // Two independent counts have to agree that runs do not overlap: the one from the signals and
    // the runner's own.
    EXPECT_EQ(most, 1);
    EXPECT_EQ(window_.runner().peakRunsInFlight(), 1);
    // Marks that came while a run was under way replaced each other: a queue
    // that ran every one of them would still end on the last.
    EXPECT_LT(runs, 50);
    EXPECT_EQ(shown->mark, last);
    ASSERT_TRUE(shown->outputs.center.has_value());
    EXPECT_EQ(shown->outputs.center->x(), double(last.x));
    EXPECT_EQ(shown->outputs.center->y(), double(last.y));
    EXPECT_EQ(window_.markEditor()->radiusField()->text(), "349");
}

TEST_F(Gui, SavesRegionRecordThatCaliCenterReads) {
    openAndWait(writeFrame("frame.png", ringFrame(CV_8UC1)));
    // Tenths that a float does not hold exactly, so the comparison below shows whether the
    // record's text gives back the same floats.
    window_.mark().setCircle({200.1f, 150.7f, 59.9f});
    ASSERT_TRUE(window_.saveRegionRecord(path("roi.json")));
    QFile file(path("roi.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString error;
    // Read back with the parser for region records itself, so the file is checked against its
    // reader and not against a text copied into the test.
    const std::optional<RoiInput> roi = parseRoiJson(file.readAll(), error);
    ASSERT_TRUE(roi) << error.toStdString();
    ASSERT_EQ(roi->regions.size(), 1);
    EXPECT_EQ(roi->regions[0][0].kind, kCircleKind);
    EXPECT_EQ(roi->regions[0][0].values, (QList<float>{200.1f, 150.7f, 59.9f}));
    // The record also carries the size of the frame it was marked on, 400 x 300 here.
    EXPECT_EQ(roi->roiSize, cv::Size(400, 300));
}

TEST_F(Gui, SavesOverlayAndTemplateButNeverOverTheFrame) {
    const QString frameFile = writeFrame("frame.png", ringFrame(CV_8UC1));
    openAndWait(frameFile);
    window_.mark().setCircle({200, 150, 60});
    ASSERT_TRUE(settledResult());
    // The frame's bytes before any attempt to save; they are compared after the three refusals,
    // since a message alone would not show that the file was left alone.
    const QByteArray original = [&] {
        QFile f(frameFile);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // The target is the frame's own file, and this holds for the overlay, the template and the
    // region record alike.
    EXPECT_FALSE(window_.saveOverlay(frameFile));
    EXPECT_THAT(window_.messageBar()->text().toStdString(), testing::HasSubstr("is the same file as the frame"));
    EXPECT_FALSE(window_.saveTemplate(frameFile));
    EXPECT_FALSE(window_.saveRegionRecord(frameFile));
    QFile f(frameFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), original);

    ASSERT_TRUE(window_.saveOverlay(path("overlay.png")));
    ASSERT_TRUE(window_.saveTemplate(path("template.png")));
    const cv::Mat overlay = cv::imread(path("overlay.png").toStdString(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(overlay.size(), cv::Size(400, 300));
    // at() takes the row first, so this is the pixel x = 200, y = 150, the mark's centre. OpenCV
    // orders the channels blue, green, red, and the grey frame's overlay comes out in colour.
    EXPECT_EQ(overlay.at<cv::Vec3b>(150, 200), cv::Vec3b(255, 0, 0));  // the module's blue dot
    const cv::Mat templ = cv::imread(path("template.png").toStdString(), cv::IMREAD_UNCHANGED);
    // The template is the square round the circle: twice the radius of 60 on each side.
    EXPECT_EQ(templ.size(), cv::Size(120, 120));
}

TEST_F(Gui, SavingBeforeTheRunForANewMarkAnswersKeepsTheOldResultOutOfTheFile) {
    // A large frame keeps the module busy long enough for the saves below to be asked for while
    // its run is still under way.
    window_.document().setFrame(ringFrame(CV_8UC1, {3000, 2000}, {1500, 1000}, 400));
    window_.mark().setCircle({1500, 1000, 400});
    ASSERT_TRUE(settledResult());
    window_.mark().setCircle({1400, 900, 300});
    // Asserted with no event loop run in between: the change of the mark starts the run at once.
    // Were the runner idle here, the refusals below would prove nothing.
    ASSERT_TRUE(window_.runner().isBusy());
    EXPECT_FALSE(window_.saveOverlay(path("overlay.png")));
    EXPECT_THAT(window_.messageBar()->text().toStdString(), testing::HasSubstr("has not answered yet"));
    EXPECT_FALSE(window_.saveTemplate(path("template.png")));
    // A refused save leaves no file behind, not even an empty one.
    EXPECT_FALSE(QFileInfo::exists(path("overlay.png")));
    EXPECT_FALSE(QFileInfo::exists(path("template.png")));
    ASSERT_TRUE(settledResult());
    ASSERT_TRUE(window_.saveTemplate(path("template.png")));
    // 600 is twice the new radius of 300; the old mark's template would have been 800 px wide.
    EXPECT_EQ(cv::imread(path("template.png").toStdString(), cv::IMREAD_UNCHANGED).size(), cv::Size(600, 600));
}

TEST_F(Gui, CopiesTheCommandLine) {
    // The name holds an apostrophe and a space, the two characters that break a path quoted
    // carelessly for a shell.
    openAndWait(writeFrame("it's here.png", ringFrame(CV_8UC1)));
    window_.mark().setCircle({-5.5f, 150, 60});
    QApplication::clipboard()->clear();
    window_.copyCommandLine();
    const QString line = window_.commandLine();
    EXPECT_EQ(QApplication::clipboard()->text(), line);
    // The value is joined to the option by an equals sign: standing alone, -5.5 begins with a dash
    // and could be read as an option itself.
    EXPECT_THAT(line.toStdString(), testing::HasSubstr("--circle=-5.5,150,60"));
    const QStringList words = shellWords(line);
    ASSERT_GE(words.size(), 3);
    // Program, circle, frame: the path comes back as one word with its apostrophe and space, as
    // the shell has undone the quoting.
    EXPECT_EQ(words[2], path("it's here.png"));
}

TEST_F(Gui, MovesTheMarkOntoTheMeasuredCircle) {
    // A disk with a soft edge, its centre between pixels.
    cv::Mat frame(300, 400, CV_8UC1, cv::Scalar(40));
    // The last argument gives the coordinates 3 fractional bits, so they count eighths of a pixel:
    // 2100 / 8 = 262.5, 1500 / 8 = 187.5 and a radius of 500 / 8 = 62.5.
    cv::circle(frame, cv::Point(2100, 1500), 500, cv::Scalar(200), cv::FILLED, cv::LINE_AA, 3);
    window_.document().setFrame(frame);
    const MarkedCircle truth{2100 / 8.0f, 1500 / 8.0f, 500 / 8.0f};
    window_.mark().setCircle({truth.x + 3, truth.y - 2, truth.radius + 1.5f});
    const RunResultPtr first = settledResult();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->measured.refined.found) << first->measured.refined.reason;
    // Measured here: centre within 0.0007 px of the truth; a tenth of the
    // tolerance below.
    constexpr double kCentreTolerance = 0.01;
    // The shift is the distance from the mark to the measured centre. The mark was set 3 px right
    // and 2 px up of the truth, so it has to be about 3.606 px.
    EXPECT_NEAR(first->measured.refined.shift, std::hypot(3.0, 2.0), kCentreTolerance);
    ASSERT_TRUE(window_.refinementPanel()->snapButton()->isEnabled());
    QTest::mouseClick(window_.refinementPanel()->snapButton(), Qt::LeftButton);
    const measure::CircleMeasurement& refined = first->measured.refined;
    // The measurement is in doubles and the mark in floats, so the expected values are rounded the
    // same way before the exact comparison.
    expectMark(window_.mark(), {float(refined.x), float(refined.y), float(refined.radius)});
    EXPECT_NEAR(window_.mark().circle()->x, truth.x, kCentreTolerance);
    EXPECT_NEAR(window_.mark().circle()->y, truth.y, kCentreTolerance);
    const RunResultPtr snapped = settledResult();
    ASSERT_TRUE(snapped && snapped->measured.refined.found);
    // Measured again from the moved mark, the centre stays where it was: one press is enough, and
    // repeated ones do not wander.
    EXPECT_LT(snapped->measured.refined.shift, kCentreTolerance);
}

TEST_F(Gui, ProposesCirclesAndMarksThePickedOne) {
    cv::Mat frame(300, 400, CV_8UC1, cv::Scalar(30));
    cv::circle(frame, cv::Point(110, 120), 50, cv::Scalar(220), cv::FILLED, cv::LINE_AA);
    cv::circle(frame, cv::Point(290, 170), 70, cv::Scalar(220), cv::FILLED, cv::LINE_AA);
    window_.document().setFrame(frame);
    ASSERT_TRUE(window_.proposeButton()->isEnabled());
    QTest::mouseClick(window_.proposeButton(), Qt::LeftButton);
    // Proposals in the list are not enough; the button being enabled again tells that the search
    // is over and the rows will not change under the clicks.
    ASSERT_TRUE(waitUntil([&] { return window_.proposalList()->count() > 0 && window_.proposeButton()->isEnabled(); }));
    ASSERT_GE(window_.proposalList()->count(), 2);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        QListWidget* list = window_.proposalList();
        // The rows are painted on the list's viewport, which receives their mouse events and whose
        // coordinates visualItemRect() uses.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        ASSERT_TRUE(window_.mark().circle());
        const MarkedCircle& picked = *window_.mark().circle();
        // The order of the proposals is left open, so a picked row may be either disk, to within 2
        // px in centre and radius.
        const bool first = std::hypot(picked.x - 110, picked.y - 120) < 2 && std::fabs(picked.radius - 50) < 2;
        const bool second = std::hypot(picked.x - 290, picked.y - 170) < 2 && std::fabs(picked.radius - 70) < 2;
        EXPECT_TRUE(first || second) << picked.x << ", " << picked.y << ", " << picked.radius;
    }
}

// The window once opened at 1280 × 860, taller than a 1280 × 800 screen,
// whose bottom and side panel then lay partly off it; and the proposal list
// ran past the panel's right side.
TEST(WindowSize, FitsA1280By800ScreenWithTheSidePanelWhole) {
    const QSize screen(1280, 800);
    // The size is asked for a given screen, so the rule can be tested whatever screen the test
    // itself runs on.
    const QSize size = MainWindow::defaultSize(screen);
    EXPECT_LE(size.width(), screen.width());
    EXPECT_LE(size.height(), screen.height());
    EXPECT_GE(size.width(), 1000) << "room for the frame beside the panel";

    MainWindow window{QStringLiteral(CALICENTER_MODULE_PATH)};
    window.resize(size);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    cv::Mat frame(480, 640, CV_8UC1, cv::Scalar(30));
    for (int i = 0; i < 5; ++i) {
        // Centres run from (70, 120) to (570, 360) and radii from 40 to 52, so the last disk ends
        // at 622 by 412 and all five lie whole inside the frame.
        cv::circle(frame, cv::Point(70 + 125 * i, 120 + 60 * i), 40 + 3 * i, cv::Scalar(220), cv::FILLED, cv::LINE_AA);
    }
    window.document().setFrame(frame);
    window.mark().setCircle({70.25f, 120.5f, 41.75f});
    QTest::mouseClick(window.proposeButton(), Qt::LeftButton);
    // The panel is measured when it is full: five proposals, a finished search and a result on
    // show. Checked earlier, it would be narrower and shorter than it gets in use.
    ASSERT_TRUE(waitUntil([&] {
        return window.proposalList()->count() >= 5 && window.proposeButton()->isEnabled() && window.shownResult() &&
               !window.runner().isBusy();
    }));
    QTest::qWait(50);
    // A layout whose least size is larger than the window makes the window grow, so an unchanged
    // size shows that the contents fit.
    EXPECT_EQ(window.size(), size) << "the layout asks for more than the screen has";
    window.grab().save(QStringLiteral(CALICENTER_TEST_OUTPUT_DIR "/window-1280x800.png"));

    const auto* side = window.findChild<QScrollArea*>();
    ASSERT_TRUE(side);
    // The panel's own coordinates begin at its corner; they are mapped to the window's before the
    // two rectangles are compared.
    const QRect sideInWindow(side->mapTo(&window, QPoint(0, 0)), side->size());
    EXPECT_TRUE(window.rect().contains(sideInWindow));
    EXPECT_GE(side->width(), 300);
    // Nothing of the panel lies right of what its scroll area shows: it scrolls up and down only.
    EXPECT_LE(side->widget()->width(), side->viewport()->width());
    QListWidget* list = window.proposalList();
    const QRect listInView(list->mapTo(side->viewport(), QPoint(0, 0)), list->size());
    EXPECT_LE(listInView.right(), side->viewport()->rect().right());
    // A maximum of 0 means there is nothing to scroll to sideways.
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "proposals wider than their list";
    for (int row = 0; row < list->count(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_LE(list->visualItemRect(list->item(row)).right(), list->viewport()->rect().right());
    }
    // Scrolled to its end, the panel shows the whole list.
    side->verticalScrollBar()->setValue(side->verticalScrollBar()->maximum());
    QTest::qWait(20);
    // Computed anew: scrolling moved the list within the viewport, and the rectangle taken before
    // no longer holds.
    const QRect listAtEnd(list->mapTo(side->viewport(), QPoint(0, 0)), list->size());
    EXPECT_TRUE(side->viewport()->rect().contains(listAtEnd));
    window.grab().save(QStringLiteral(CALICENTER_TEST_OUTPUT_DIR "/window-1280x800-panel-end.png"));
}

TEST(GuiCommandLine, ReadsTheCircleTheModuleAndTheFrame) {
    QString error;
    // The first entry is the program's name, as in a process's own arguments, and is not taken for
    // the frame.
    const std::optional<GuiOptions> options = parseGuiCommandLine(
        {"cali-center-gui", "--circle", "320,240.5,80", "--module", "m.so", "--screenshot", "s.png", "f.png"}, error);
    ASSERT_TRUE(options) << error.toStdString();
    ASSERT_TRUE(options->circle);
    EXPECT_EQ(*options->circle, (MarkedCircle{320.0f, 240.5f, 80.0f}));
    EXPECT_EQ(options->modulePath, "m.so");
    EXPECT_EQ(options->screenshotPath, "s.png");
    EXPECT_EQ(options->framePath, "f.png");
    // No arguments at all is a valid start, with neither a circle nor a frame.
    const std::optional<GuiOptions> bare = parseGuiCommandLine({"cali-center-gui"}, error);
    ASSERT_TRUE(bare) << error.toStdString();
    EXPECT_FALSE(bare->circle);
    EXPECT_TRUE(bare->framePath.isEmpty());
}

// One refused command: its arguments without the program's name, and words its line on standard
// error has to contain.
struct RefusalCase {
    const char* what;
    QStringList arguments;
    const char* says;
};
CALICENTER_PRINT_CASE(RefusalCase)

class GuiRefusal : public testing::TestWithParam<RefusalCase> {};

// "--circle 320 240 80 f.png" once marked nothing and opened "240" as the
// frame; "--circle 320 f.png" left the window to say so; a second frame
// name was passed over in silence. Each is refused now as cali-center
// refuses a command: one line on standard error, status 2, no window.
TEST_P(GuiRefusal, RefusesWithOneLineAndNoWindow) {
    // A session's runtime folder, as a desktop gives one: without it Qt
    // itself says so on standard error.
    const QTemporaryDir runtime(QStringLiteral(CALICENTER_TEST_OUTPUT_DIR "/runtime-XXXXXX"));
    ASSERT_TRUE(runtime.isValid());
    // A process of its own, as the exit status, the standard error and the absence of a window can
    // be seen only from outside.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Offscreen, so that the test needs no display and a missing one adds no lines of its own to
    // standard error.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(CALI_CENTER_GUI_EXE), GetParam().arguments);
    // Accepted arguments would leave the program in its event loop, so running into the timeout
    // means that the window opened.
    ASSERT_TRUE(process.waitForFinished(20000)) << "the window opened";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), kExitRefused);
    const QStringList lines = QString::fromLocal8Bit(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    // Counted before the first line is read: first() on an empty list is not allowed, and a second
    // line would already break the rule.
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_THAT(lines.first().toStdString(), testing::StartsWith("cali-center-gui: "));
    EXPECT_THAT(lines.first().toStdString(), testing::HasSubstr(GetParam().says));
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

// No shell comes between, so each string is one argument: in the first case the option receives
// 320 alone, and 240, 80 and f.png follow as separate words.
INSTANTIATE_TEST_SUITE_P(
    Arguments, GuiRefusal,
    testing::Values(RefusalCase{"circle with spaces", {"--circle", "320", "240", "80", "f.png"},
                                "the circle is X,Y,R with commas"},
                    RefusalCase{"circle of one number", {"--circle", "320", "f.png"},
                                "the circle is X,Y,R with commas"},
                    RefusalCase{"circle with spaces after the commas", {"--circle", "320,", "240,", "80"},
                                "the circle is X,Y,R with commas"},
                    RefusalCase{"a second frame", {"a.png", "b.png"}, "one frame at a time: got 2 files, a.png, b.png"},
                    RefusalCase{"a second frame after a circle", {"--circle=320,240,80", "a.png", "b.png"},
                                "one frame at a time"},
                    RefusalCase{"an unknown option", {"--circel", "320,240,80"}, "Unknown option 'circel'"}),
    CaseName());

// A line as the module logs it and a part of the sentence the window has to make of it.
struct ExplainCase {
    const char* what;
    const char* logLine;
    const char* says;
};
CALICENTER_PRINT_CASE(ExplainCase)

class FalseRun : public testing::TestWithParam<ExplainCase> {};

// The window recognises the module's lines by the constants the module logs
// them with; given here as the module prints them, word for word.
TEST_P(FalseRun, IsPutInWordsFromTheModulesLine) {
    // The start line comes first, as in a real run, so the explanation has to find the telling
    // line among others and not simply take the first.
    const std::vector<LogEntry> log{{QtDebugMsg, QString::fromLatin1(log_lines::kStart)},
                                    {QtWarningMsg, QString::fromLatin1(GetParam().logLine)}};
    EXPECT_THAT(explainFailure(log, RoiInput{}).toStdString(), testing::HasSubstr(GetParam().says));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FalseRun,
    testing::Values(ExplainCase{"gray is empty", "cali center, gray is empty", "no grey frame"},
                    ExplainCase{"size mismatch", "img size not compare", "size differs from the frame"},
                    ExplainCase{"no circle", "no circle count", "no usable circle"}),
    CaseName());

// A frame of two pixels and the colour its second one has to be shown in.
struct DisplayCase {
    const char* what;
    cv::Mat frame;
    QRgb expected;  // at (1, 0)
};
CALICENTER_PRINT_CASE(DisplayCase)

class FrameDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(FrameDisplay, ShowsEachKindOfFrame) {
    const DisplayImage display = DisplayImage::fromFrame(GetParam().frame);
    ASSERT_FALSE(display.isNull());
    EXPECT_EQ(display.size(), QSize(2, 1));
    EXPECT_EQ(display.levelFor(1.0).pixel(1, 0), GetParam().expected);
}

// Builds a frame one pixel high and two wide. The second pixel differs from the first, so a mix-up
// of the two shows, and a 16-bit frame has a range to be stretched over.
cv::Mat pair(int type, cv::Scalar first, cv::Scalar second) {
    cv::Mat frame(1, 2, type, first);
    frame(cv::Rect(1, 0, 1, 1)).setTo(second);
    return frame;
}

// Colour arrives as blue, green, red, so {10, 20, 30} is shown as red 30, green 20, blue 10. With
// alpha 128 the red of 200 is expected already multiplied: 200 · 128 / 255 is about 100. The
// 16-bit pair spans 1000 to 3000, and its upper end becomes white.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FrameDisplay,
    testing::Values(DisplayCase{"grey", pair(CV_8UC1, {10}, {200}), qRgb(200, 200, 200)},
                    DisplayCase{"colour", pair(CV_8UC3, {0, 0, 0}, {10, 20, 30}), qRgb(30, 20, 10)},
                    DisplayCase{"colour with alpha", pair(CV_8UC4, {0, 0, 0, 0}, {0, 0, 200, 128}),
                                qRgba(100, 0, 0, 128)},
                    DisplayCase{"16 bit, stretched", pair(CV_16UC1, {1000}, {3000}), qRgb(255, 255, 255)}),
    CaseName());

TEST(FrameDisplayLevels, NeverScaleDownMoreThanTwofold) {
    const DisplayImage display = DisplayImage::fromFrame(cv::Mat(1000, 3000, CV_8UC1, cv::Scalar(7)));
    for (double scale : {1.0, 0.6, 0.5, 0.3, 0.1, 0.01}) {
        SCOPED_TRACE(scale);
        const double levelScale = display.levelFor(scale).width() / 3000.0;
        // The chosen level has at least the resolution asked for, up to full size, so a shrunken
        // picture is not enlarged again; the small term absorbs rounding.
        EXPECT_GE(levelScale, std::min(scale, 1.0) - 1e-9);
        // At scale 0.3 the level may be 900 to 1800 px wide. At 0.01 twice the scale would be 60
        // px, but levels need not go below 256 px, so that width sets the limit.
        EXPECT_LE(levelScale, std::max(2.0 * scale, 256.0 / 3000.0) + 1e-3);
    }
}

TEST(ExactText, ReadsBackAsTheSameFloat) {
    // The values cover a very small number, a repeating fraction and the limit of whole numbers:
    // 16777217 is 2^24 + 1, which a float cannot hold, so the literal itself becomes 16777216.
    for (float value : {0.1f, 100.1f, 1e-7f, 16777217.0f, -3.25f, 1.0f / 3.0f, 320.5f}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(exactText(value).toFloat(), value);
    }
    // The shortest text is wanted: written out as a double this float is 100.0999984..., which
    // reads back as well but is no text to show.
    EXPECT_EQ(exactText(100.1f), "100.1");
}

// GStreamer's ball, 30 frames a second, marked where it is. Its first frame
// is held (imagefreeze), so that the circle is measured on whichever frames
// a slow run (a sanitizer's) leaves the window time for; the command line's
// tests follow it moving.
const char* const kBallPipeline =
    "videotestsrc pattern=ball num-buffers=1 ! video/x-raw,width=100,height=80 ! videoscale ! "
    "video/x-raw,width=400,height=320 ! imagefreeze num-buffers=%1 ! video/x-raw,framerate=30/1 ! videoconvert ! "
    "appsink";
// In pixels of the scaled frame: (200, 160) is the middle of 400 x 320, four times the size the
// ball is drawn at.
const MarkedCircle kBallAtStart{200.0f, 160.0f, 76.0f};

// Asks OpenCV which video backends it offers; tests that need a pipeline skip themselves where
// this one is absent.
bool hasGstreamer() { return cv::videoio_registry::hasBackend(cv::CAP_GSTREAMER); }

// A live source replaces the frame as it comes while the mark stays; the
// module runs on the newest frame, the chart gets the measured centres,
// Pause freezes one frame to mark on, and Record writes a row per result.
TEST(LiveWindow, FramesComeTheMarkStaysPauseFreezesRecordWrites) {
    if (!hasGstreamer()) {
        GTEST_SKIP() << "this OpenCV reads no GStreamer pipelines";
    }
    QTemporaryDir dir;
    MainWindow window{QStringLiteral(CALICENTER_MODULE_PATH)};
    // Marked before the source is opened, so the first frame that comes already has a circle to be
    // measured from.
    window.mark().setCircle(kBallAtStart);
    ASSERT_TRUE(window.openLiveSource(QString::fromLatin1(kBallPipeline).arg(300)));
    ASSERT_TRUE(window.startRecording(dir.filePath("live.csv")));
    ASSERT_TRUE(waitUntil([&] { return window.centreTrace().centres().size() >= 2; }, 20000));
    EXPECT_EQ(*window.mark().circle(), kBallAtStart) << "the mark stays where it is";
    // The window is not shown in this test, so plain visibility would be false; this asks whether
    // the chart would appear together with the window.
    EXPECT_TRUE(window.stripChart()->isVisibleTo(&window));

    window.pauseAction()->setChecked(true);
    // A frame that was already on its way when Pause was pressed may still arrive; the address is
    // taken once that has settled.
    QTest::qWait(50);
    // A frame is told from the next by the address of its pixels, since the held picture makes
    // their contents alike.
    const uchar* frozen = window.document().frame().data;
    QTest::qWait(300);  // ten frames come meanwhile
    EXPECT_EQ(window.document().frame().data, frozen) << "Pause keeps the frame on screen";
    window.pauseAction()->setChecked(false);
    ASSERT_TRUE(waitUntil([&] { return window.document().frame().data != frozen; }, 10000));

    const int rows = window.stopRecording();
    EXPECT_GE(rows, 2);
    QFile table(dir.filePath("live.csv"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = table.readAll().split('\n');
    EXPECT_THAT(lines.first().toStdString(), testing::StartsWith("index,frame,ok,center_x,center_y,refined_found"));
    // Splitting at the line ends leaves an empty piece after the last one: two rows give the
    // header, two lines and that piece, four in all.
    EXPECT_EQ(lines.size(), rows + 2);  // the header, the rows, nothing after the last line end
    EXPECT_THAT(lines[1].toStdString(), testing::StartsWith("0,")) << "each row names its grabbed frame";
    window.liveFeed().close();
}

// Under Xvfb: the window on the live ball, the calibration updating; the
// picture is kept for a look.
TEST(OnScreen, LiveSourceShowsItsFramesAndTheCentreChart) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs an X display; runs under xvfb-run as Gui.OnScreenUnderXvfb";
    }
    if (!hasGstreamer()) {
        GTEST_SKIP() << "this OpenCV reads no GStreamer pipelines";
    }
    MainWindow window{QStringLiteral(CALICENTER_MODULE_PATH)};
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.mark().setCircle(kBallAtStart);
    ASSERT_TRUE(window.openLiveSource(QString::fromLatin1(kBallPipeline).arg(300)));
    // A trace needs several centres before it has a line long enough to be found by its colour.
    ASSERT_TRUE(waitUntil([&] { return window.centreTrace().centres().size() >= 4; }, 30000));
    // Paused, so that the window does not change while the picture is taken.
    window.pauseAction()->setChecked(true);
    QTest::qWait(200);
    // Window 0 is the whole screen, which is why the chart's rectangle is mapped to screen
    // coordinates below.
    const QImage shot = window.screen()->grabWindow(0).toImage();
    QDir().mkpath(QStringLiteral(CALICENTER_TEST_OUTPUT_DIR));
    shot.save(QStringLiteral(CALICENTER_TEST_OUTPUT_DIR "/on-screen-live.png"));
    // The chart is drawn: its two traces in their colours.
    const QRect chart(window.stripChart()->mapToGlobal(QPoint(0, 0)), window.stripChart()->size());
    // Counts clearly red and clearly blue pixels inside the chart. Thresholds, not exact colours,
    // let the blended pixels along a smoothed line count as well.
    int red = 0, blue = 0;
    for (int y = chart.top(); y <= chart.bottom(); ++y) {
        for (int x = chart.left(); x <= chart.right(); ++x) {
            const QRgb c = shot.pixel(x, y);
            red += qRed(c) > 150 && qGreen(c) < 110 && qBlue(c) < 110;
            blue += qBlue(c) > 150 && qRed(c) < 110;
        }
    }
    EXPECT_GT(red, 10) << "the x trace";
    EXPECT_GT(blue, 10) << "the y trace";
    window.liveFeed().close();
}

// Under a real X server (Xvfb): the ring is drawn where the mark says.
TEST(OnScreen, RingIsDrawnWhereTheMarkSays) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs an X display; runs under xvfb-run as Gui.OnScreenUnderXvfb";
    }
    MainWindow window{QStringLiteral(CALICENTER_MODULE_PATH)};
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.document().setFrame(ringFrame(CV_8UC1, {400, 300}, {200, 150}, 60));
    window.view()->actualSize();
    // Not the ring in the picture, which lies at (200, 150) with radius 60: the stroke has to
    // follow the mark, and its fractions of a pixel test the mapping.
    const MarkedCircle mark{150.5f, 140.25f, 70.0f};
    window.mark().setCircle(mark);
    ASSERT_TRUE(waitUntil([&] { return window.shownResult() && !window.runner().isBusy(); }));
    QTest::qWait(100);

    // At 1:1 a screen pixel is a frame pixel; at 8x half a frame pixel is
    // four screen pixels, so a ring drawn half a pixel off misses there.
    for (const double scale : {1.0, 8.0}) {
        SCOPED_TRACE(scale);
        if (scale != 1.0) {
            window.view()->setScale(scale, QPointF());
            // At 8x the circle's radius is 560 screen pixels, so the view is centred on its
            // rightmost point, (220.5, 140.25), and just the arc around it is looked at.
            window.view()->centerOn(mark.center() + QPointF(mark.radius, 0));
            QTest::qWait(100);
        }
        const QPixmap shot = window.screen()->grabWindow(0);
        const QImage screen = shot.toImage();
        ASSERT_FALSE(screen.isNull());
        QDir().mkpath(QStringLiteral(CALICENTER_TEST_OUTPUT_DIR));
        screen.save(QStringLiteral(CALICENTER_TEST_OUTPUT_DIR "/on-screen-%1x.png").arg(scale));
        const QPoint viewOrigin = window.view()->mapToGlobal(QPoint(0, 0));
        // Three pixels in from the border, so that a search reaching 2 px round a point stays
        // inside the view.
        const QRect inView = window.view()->rect().adjusted(3, 3, -3, -3);
        const auto isRing = [](QRgb c) { return qGreen(c) > 170 && qRed(c) < 90 && qBlue(c) < 90; };
        // Searches the square of the given reach round the point's place on the screen: 3 x 3
        // pixels for a reach of 1, 5 x 5 for 2.
        const auto ringNear = [&](const QPointF& framePoint, int reach) {
            const QPoint at = viewOrigin + widgetPixel(window.view(), framePoint);
            for (int dy = -reach; dy <= reach; ++dy) {
                for (int dx = -reach; dx <= reach; ++dx) {
                    if (screen.valid(at + QPoint(dx, dy)) && isRing(screen.pixel(at + QPoint(dx, dy)))) {
                        return true;
                    }
                }
            }
            return false;
        };
        const auto visible = [&](const QPointF& framePoint) {
            return inView.contains(widgetPixel(window.view(), framePoint));
        };
        // Points some 14 screen pixels inside and outside the ring.
        const double off = (scale == 1.0 ? 14.0 : 2.0) / mark.radius;
        // Counts the angles really looked at. Points outside the view are skipped, and without the
        // least number asked for below a view showing none of the ring would pass.
        int checked = 0;
        // At 1:1 twelve angles go round the whole circle, 30 degrees apart; at 8x they run from
        // -60 to 60 in steps of 2.5 degrees, about 24 screen pixels along the ring.
        for (double degrees = scale == 1.0 ? 15 : -60; degrees <= (scale == 1.0 ? 345 : 60);
             degrees += scale == 1.0 ? 30 : 2.5) {
            SCOPED_TRACE(degrees);
            const QPointF onRing = pointOnCircle(mark, degrees);
            const QPointF inside = mark.center() + (1 - off) * (onRing - mark.center());
            const QPointF outside = mark.center() + (1 + off) * (onRing - mark.center());
            // All three points have to be in view: a missing ring at a point outside it would say
            // nothing about how the ring is drawn.
            if (!visible(onRing) || !visible(inside) || !visible(outside)) {
                continue;
            }
            ++checked;
            EXPECT_TRUE(ringNear(onRing, 1));
            // Looked for over a wider square than the ring itself, so a stroke that is too thick
            // or doubled is caught as well.
            EXPECT_FALSE(ringNear(inside, 2));
            EXPECT_FALSE(ringNear(outside, 2));
        }
        EXPECT_GE(checked, 10);
    }
}

}  // namespace

namespace {

// The panel shows an ellipse's axes and direction, and the warnings that
// say why the standard errors were widened.
TEST(RefinementPanelAlone, ShowsTheEllipseAndTheWarnings) {
    // The panel stands by itself and is handed a measurement made by hand, so neither a window nor
    // the module has a part in what it shows.
    calicenter::gui::RefinementPanel panel;
    calicenter::measure::CircleMeasurement m;
    m.found = true;
    m.x = 10.0;
    m.y = 20.0;
    m.radius = 9.0;
    m.outline = calicenter::measure::OutlineShape::Ellipse;
    // The axes 10 and 8.1 fit the radius of 9 given above, as the root of their product: 10 · 8.1
    // = 81.
    m.ellipse = {10.0, 8.1, 30.0, 0.01, 0.02, 0.5};
    m.warnings = {"the outline is elliptic by 0.5 %; sigma widened 1.4 x"};
    panel.showMeasurement(m);
    EXPECT_TRUE(panel.shapeText().startsWith("ellipse: a 10.000")) << panel.shapeText().toStdString();
    EXPECT_TRUE(panel.warningsText().contains("sigma widened 1.4 x")) << panel.warningsText().toStdString();
    m.outline = calicenter::measure::OutlineShape::Circle;
    m.warnings.clear();
    // The same panel is used again: a plain circle without warnings has to replace the ellipse's
    // texts and leave nothing of them behind.
    panel.showMeasurement(m);
    EXPECT_EQ(panel.shapeText(), "circle");
    EXPECT_EQ(panel.warningsText(), "none");
}

}  // namespace

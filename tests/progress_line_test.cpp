/*
 * Checks the progress display in three layers: the text for a given count and time, the choice of
 * mode, and the moments at which a ProgressLine writes. The last needs no real terminal or
 * waiting, because Recorder supplies both the clock and the output. A test moves the clock, calls
 * advance, makeRoom or finish, and compares the exact pieces of text written.
 */
#include "cli/progress_line.h"
#include "support/case_name.h"

#include <gmock/gmock.h>

using namespace calicenter::cli;

namespace {

using testing::ElementsAre;

struct TextCase {
    const char* what;
    int done;
    int total;  // -1: unknown
    // Time elapsed so far, from which the rate and the time left follow.
    double seconds;
    const char* text;
};
CALICENTER_PRINT_CASE(TextCase)

class ProgressText : public testing::TestWithParam<TextCase> {};

TEST_P(ProgressText, SaysHowFarHowFastAndHowLong) {
    const TextCase& c = GetParam();
    const std::optional<int> total = c.total < 0 ? std::nullopt : std::optional<int>(c.total);
    EXPECT_EQ(progressText(c.done, total, c.seconds).toStdString(), c.text);
}

// The rate is done / seconds and the time left is the remaining frames over that rate: 10 frames
// in 5 s give 2.0 frames/s, and 1990 / 2 = 995 s is 16 min 35 s. With hours the seconds are
// dropped: 9999 s shows as 2 h 46 min. No rate appears before the first frame, and no time left
// without a total or at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressText,
    testing::Values(TextCase{"nothing yet", 0, 120, 0.0, "0/120 frames"},
                    TextCase{"under way", 30, 120, 2.0, "30/120 frames, 15.0 frames/s, 6.0 s left"},
                    TextCase{"fast", 3000, 9000, 10.0, "3000/9000 frames, 300 frames/s, 20 s left"},
                    TextCase{"minutes left", 10, 2000, 5.0, "10/2000 frames, 2.0 frames/s, 16 min 35 s left"},
                    TextCase{"hours left", 1, 10000, 1.0, "1/10000 frames, 1.0 frames/s, 2 h 46 min left"},
                    TextCase{"all done", 120, 120, 4.0, "120/120 frames, 30.0 frames/s"},
                    TextCase{"stream", 42, -1, 2.0, "42 frames, 21.0 frames/s"},
                    TextCase{"one frame was counted as frames", 0, 1, 0.0, "0/1 frame"},
                    TextCase{"stream of one frame was counted as frames", 1, -1, 2.0, "1 frame, 0.5 frames/s"}),
    CaseName());

// The arguments are quiet, asked for and terminal, in that order; quiet wins over the other two.
TEST(ProgressModes, TerminalShowsUnlessQuietOthersOnlyWhenAsked) {
    EXPECT_EQ(progressMode(false, false, true), ProgressMode::InPlace);
    EXPECT_EQ(progressMode(false, true, true), ProgressMode::InPlace);
    EXPECT_EQ(progressMode(false, false, false), ProgressMode::Off);
    EXPECT_EQ(progressMode(false, true, false), ProgressMode::Periodic);
    EXPECT_EQ(progressMode(true, true, true), ProgressMode::Off);
    EXPECT_EQ(progressMode(true, true, false), ProgressMode::Off);
}

// A clock the test moves by hand.
struct Recorder {
    double now = 64.0;  // steps of 1/16 s below add up exactly
    std::vector<std::string> written;

    // Both callbacks keep a pointer to this Recorder, so it must outlive the line and stay where
    // it is.
    ProgressLine line(ProgressMode mode, std::optional<int> total) {
        return ProgressLine(
            mode, total, [this](const QByteArray& text) { written.push_back(text.toStdString()); },
            [this] { return now; });
    }
};

TEST(ProgressLine, InPlaceRewritesOneLineAtMostTenTimesASecond) {
    Recorder r;
    ProgressLine line = r.line(ProgressMode::InPlace, 10);
    r.now += 0.0625;
    line.advance(1);  // too soon
    r.now += 0.0625;
    // 0.125 s after the start: 2 / 0.125 = 16.0 frames/s, and the 8 frames left take 0.5 s.
    line.advance(2);
    r.now += 0.0625;
    line.advance(3);  // too soon after the last
    r.now += 0.8125;
    line.finish(10);
    EXPECT_THAT(r.written, ElementsAre("\r2/10 frames, 16.0 frames/s, 0.5 s left\x1b[K",
                                       "\r10/10 frames, 10.0 frames/s, done in 1.0 s\x1b[K\n"));
}

TEST(ProgressLine, InPlaceClearsItselfForOtherTextAndComesBack) {
    Recorder r;
    ProgressLine line = r.line(ProgressMode::InPlace, 5);
    line.makeRoom();  // nothing on screen yet
    r.now += 0.25;
    line.advance(1);
    line.makeRoom();
    // The clock still stands at 0.25 s, so 2 frames make 8.0 frames/s, and 3 / 8 = 0.375 s shows
    // as 0.4. The next advance is held back by the interval again.
    line.advance(2);  // at once, though the interval has not passed
    line.advance(3);
    EXPECT_THAT(r.written, ElementsAre("\r1/5 frames, 4.0 frames/s, 1.0 s left\x1b[K", "\r\x1b[K",
                                       "\r2/5 frames, 8.0 frames/s, 0.4 s left\x1b[K"));
}

TEST(ProgressLine, PeriodicWritesPlainLinesEveryFewSeconds) {
    Recorder r;
    ProgressLine line = r.line(ProgressMode::Periodic, std::nullopt);
    // At 0.125 s a frame, 40 frames take 5 s, which is the spacing of the expected lines. The loop
    // ends at 119 so that the 15 s line comes from finish alone.
    for (int done = 1; done < 120; ++done) {
        r.now += 0.125;
        line.advance(done);
    }
    r.now += 0.125;
    line.finish(120);
    EXPECT_THAT(r.written, ElementsAre("40 frames, 8.0 frames/s\n", "80 frames, 8.0 frames/s\n",
                                       "120 frames, 8.0 frames/s, done in 15 s\n"));
}

TEST(ProgressLine, OffWritesNothing) {
    Recorder r;
    ProgressLine line = r.line(ProgressMode::Off, 5);
    r.now += 10;
    line.advance(3);
    line.finish(5);
    EXPECT_TRUE(r.written.empty());
}

}  // namespace

/*
 * Checks the figures of a batch from the bottom up: statistics of one series, the spread of
 * centres in the plane, the CSV text they can be written as, and the summary that gathers frames
 * into JSON. Figures that too few values cannot give are NaN in the statistics, an empty field in
 * CSV and null in JSON. Most expected values are worked out by hand from small sets.
 */
#include "common/batch/batch_summary.h"
#include "common/batch/csv_table.h"
#include "common/batch/spread_stats.h"
#include "support/case_name.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <cmath>

using namespace calicenter;

namespace {

TEST(SeriesStats, FiguresOfAKnownSeries) {
    // 2, 4, 4, 4, 5, 5, 7, 9: mean 5, squared deviations sum to 32.
    const SeriesStats s = seriesStats({2, 4, 4, 4, 5, 5, 7, 9});
    EXPECT_EQ(s.count, 8);
    EXPECT_DOUBLE_EQ(s.mean, 5.0);
    // The divisor is n - 1 = 7, for a sample; dividing by 8 would give exactly 2.
    EXPECT_DOUBLE_EQ(s.std, std::sqrt(32.0 / 7.0));
    EXPECT_EQ(s.min, 2.0);
    EXPECT_EQ(s.max, 9.0);
    EXPECT_EQ(s.range, 7.0);
}

// The module's centre is the mark on every frame: its figures must say
// "no spread" exactly, not a rounding error's worth of it.
TEST(SeriesStats, EqualValuesHaveNoSpreadAtAll) {
    // 239.8 has no exact binary form, so adding up 120 copies and dividing may miss it by a
    // rounding error; the exact comparisons below allow none.
    const SeriesStats s = seriesStats(std::vector<double>(120, 239.8));
    EXPECT_EQ(s.mean, 239.8);
    EXPECT_EQ(s.std, 0.0);
    EXPECT_EQ(centreSpread(std::vector<cv::Point2d>(120, {320.3, 239.8})).radius95, 0.0);
}

TEST(SeriesStats, FewValuesLeaveWhatTheyCannotSayUndefined) {
    const SeriesStats none = seriesStats({});
    EXPECT_EQ(none.count, 0);
    // NaN equals nothing, itself included, so only isnan can check for it.
    EXPECT_TRUE(std::isnan(none.mean) && std::isnan(none.std) && std::isnan(none.min) && std::isnan(none.range));
    const SeriesStats one = seriesStats({3.5});
    EXPECT_EQ(one.mean, 3.5);
    EXPECT_EQ(one.range, 0.0);
    EXPECT_TRUE(std::isnan(one.std));
}

// A centre near 2000 px that moves by thousandths of a pixel: summing squares
// of the values would lose the spread.
TEST(SeriesStats, KeepsASmallSpreadFarFromTheOrigin) {
    std::vector<double> values;
    for (int i = 0; i < 1000; ++i) {
        values.push_back(2000.123456 + ((i % 2) ? 0.001 : -0.001));
    }
    const SeriesStats s = seriesStats(values);
    // Each value lies 0.001 from the mean, so the squared deviations sum to 1000 * 1e-6 = 0.001.
    // The raw squares would sum to about 4e9, where neighbouring doubles are some 5e-7 apart, too
    // coarse for this tolerance.
    EXPECT_NEAR(s.std, 0.001 * std::sqrt(1000.0 / 999.0), 1e-9);
    EXPECT_NEAR(s.range, 0.002, 1e-9);
}

TEST(CentreSpread, RadiusHoldingNinetyFivePercent) {
    // 19 centres on a unit circle around the origin and one far out: 95 % of
    // 20 is 19 centres, which the unit radius holds.
    std::vector<cv::Point2d> centres;
    for (int i = 0; i < 19; ++i) {
        const double a = 2 * M_PI * i / 19;
        centres.emplace_back(std::cos(a), std::sin(a));
    }
    // The mean stays at the origin, so the sorted distances are one 0 and nineteen times 1, and
    // the nineteenth is 1.
    centres.emplace_back(0.0, 0.0);
    const CentreSpread ring = centreSpread(centres);
    const cv::Point2d mean(ring.x.mean, ring.y.mean);
    EXPECT_NEAR(ring.radius95, cv::norm(centres[0] - mean), 1e-9);

    // Moves the mean to (1.5, 0), since 30 / 20 = 1.5. The outlier is then 28.5 away and comes
    // twentieth, so the radius is the distance of the farthest ring centre, about 2.49.
    centres.back() = {30.0, 0.0};
    const CentreSpread outlier = centreSpread(centres);
    double farthestRingCentre = 0;
    for (int i = 0; i < 19; ++i) {
        farthestRingCentre = std::max(farthestRingCentre,
                                      cv::norm(centres[i] - cv::Point2d(outlier.x.mean, outlier.y.mean)));
    }
    EXPECT_DOUBLE_EQ(outlier.radius95, farthestRingCentre);
    // Below twenty centres, 95 % of them is all of them: the outlier is inside.
    centres.erase(centres.begin(), centres.begin() + 10);
    // Nine ring centres and the outlier remain. 95 % of 10 is 9.5, which rounds up to all ten.
    const CentreSpread few = centreSpread(centres);
    EXPECT_DOUBLE_EQ(few.radius95, cv::norm(centres.back() - cv::Point2d(few.x.mean, few.y.mean)));

    // A single centre is its own mean, so its radius is a true 0, while no centres at all leave it
    // undefined.
    EXPECT_EQ(centreSpread({{5.0, 6.0}}).radius95, 0.0);
    EXPECT_TRUE(std::isnan(centreSpread({}).radius95));
}

TEST(CentreSpread, EllipseFollowsTheSpreadsDirection) {
    // Centres along a line at 30 degrees, spread 3 px along it and 1 px across.
    std::vector<cv::Point2d> centres;
    const double a = 30.0 * M_PI / 180.0;
    const cv::Point2d along(std::cos(a), std::sin(a));
    const cv::Point2d across(-std::sin(a), std::cos(a));
    for (const double u : {-3.0, 3.0}) {
        for (const double v : {-1.0, 1.0}) {
            centres.push_back(cv::Point2d(100, 200) + u * along + v * across);
        }
    }
    const CentreSpread spread = centreSpread(centres);
    // Sample variances (n - 1 = 3): 4 * 9 / 3 along, 4 * 1 / 3 across.
    const SpreadEllipse two = sigmaEllipse(spread, 2.0);
    // The axes are half lengths, the factor times the deviation along each direction: 2 * sqrt(12)
    // is about 6.93, and the minor one about 2.31.
    EXPECT_NEAR(two.major, 2.0 * std::sqrt(12.0), 1e-9);
    EXPECT_NEAR(two.minor, 2.0 * std::sqrt(4.0 / 3.0), 1e-9);
    EXPECT_NEAR(two.angleDegrees, 30.0, 1e-9);
}

struct CsvCase {
    const char* what;
    const char* text;
    const char* field;
};
CALICENTER_PRINT_CASE(CsvCase)

class CsvFields : public testing::TestWithParam<CsvCase> {};

// A comma, a quote, a line break or a leading space puts the field in quotes, and quotes inside it
// are doubled. Other text, empty or non-ASCII, passes unchanged.
TEST_P(CsvFields, QuoteWhatWouldBreakTheRow) {
    EXPECT_EQ(csvField(QString::fromUtf8(GetParam().text)).toStdString(), GetParam().field);
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvFields,
                         testing::Values(CsvCase{"plain", "frame-1.png", "frame-1.png"},
                                         CsvCase{"empty", "", ""},
                                         CsvCase{"comma", "a,b.png", "\"a,b.png\""},
                                         CsvCase{"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
                                         CsvCase{"line break", "two\nlines", "\"two\nlines\""},
                                         CsvCase{"leading space", " x", "\" x\""},
                                         CsvCase{"non ascii", "bild-ä.png", "bild-ä.png"}),
                         CaseName());

TEST(CsvNumbers, ReadBackTheSameDouble) {
    for (const double value : {320.5, 0.1, 1.0 / 3.0, -2.5e-7, 1e20, 0.0}) {
        // Compared exactly: 1.0 / 3.0 comes back only if enough digits are written, up to 17 for a
        // double.
        EXPECT_EQ(csvNumber(value).toDouble(), value) << csvNumber(value).toStdString();
    }
    EXPECT_EQ(csvNumber(320.0), "320");
    EXPECT_EQ(csvNumber(std::nan("")), "");
}

TEST(CsvTable, IsWrittenWholeOnCommit) {
    QTemporaryDir dir;
    const QString path = dir.filePath("table.csv");
    CsvTable table;
    QString error;
    ASSERT_TRUE(table.open(path, {"index", "frame"}, error)) << error.toStdString();
    table.addRow({"0", "a,b.png"});
    // Rows stay out of the target path until commit, so a reader never finds half a table there.
    EXPECT_FALSE(QFile::exists(path)) << "nothing shows before the commit";
    ASSERT_TRUE(table.commit(error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), "index,frame\n0,\"a,b.png\"\n");

    CsvTable nowhere;
    // A missing folder is reported by open already, before any row is added.
    EXPECT_FALSE(nowhere.open(dir.filePath("no/such/folder/t.csv"), {"a"}, error));
    EXPECT_THAT(error.toStdString(), testing::HasSubstr("cannot write"));
}

}  // namespace

namespace {

// The flag after the outcome marks a frame where nothing was found, whatever the outcome: frames
// 2, 4 and 5 make three. Only the unreadable frame is missing from "read", so a frame that was not
// run still counts there.
TEST(BatchSummary, CountsOutcomesAndSpreadsOnlyWhatWasMeasured) {
    using Outcome = FrameFigures::Outcome;
    BatchSummary summary;
    summary.add({Outcome::RunTrue, false, 0, cv::Point2d(10, 20), cv::Point2d(10.5, 20.0), 5.0});
    summary.add({Outcome::Unreadable, false, 1, std::nullopt, std::nullopt, std::nullopt});
    summary.add({Outcome::RunFalse, true, 2, std::nullopt, std::nullopt, std::nullopt});
    summary.add({Outcome::RunTrue, false, 3, cv::Point2d(10, 20), cv::Point2d(10.7, 20.2), 5.2});
    summary.add({Outcome::RunTrue, true, 4, cv::Point2d(10, 20), std::nullopt, std::nullopt});
    summary.add({Outcome::NotRun, true, 5, std::nullopt, std::nullopt, std::nullopt});
    // The argument decides whether the refined figures and the nothingFound count are included;
    // the calls with false below leave both out.
    const QJsonObject json = summary.json(true);
    EXPECT_EQ(json.value("frames").toInt(), 6);
    EXPECT_EQ(json.value("read").toInt(), 5);
    EXPECT_EQ(json.value("notRun").toInt(), 1);
    EXPECT_EQ(json.value("nothingFound").toInt(), 3);
    EXPECT_EQ(json.value("unreadable").toInt(), 1);
    EXPECT_EQ(json.value("runsTrue").toInt(), 3);
    EXPECT_EQ(json.value("runsFalse").toInt(), 1);
    EXPECT_EQ(json.value("raised").toInt(), 0);
    const QJsonObject center = json.value("center").toObject();
    EXPECT_EQ(center.value("count").toInt(), 3);
    EXPECT_EQ(center.value("x").toObject().value("std").toDouble(), 0.0);
    const QJsonObject refined = json.value("refined").toObject();
    EXPECT_EQ(refined.value("count").toInt(), 2);
    EXPECT_DOUBLE_EQ(refined.value("x").toObject().value("mean").toDouble(), 10.6);
    // Written as a difference because 10.7 - 10.5 in doubles is not exactly 0.2.
    EXPECT_DOUBLE_EQ(refined.value("x").toObject().value("range").toDouble(), 10.7 - 10.5);
    EXPECT_DOUBLE_EQ(refined.value("radius").toObject().value("max").toDouble(), 5.2);
    // These are the indices of the frames that have a refined centre, not positions among the
    // refined ones.
    EXPECT_EQ(summary.refinedIndices(), (std::vector<int>{0, 3}));
    EXPECT_FALSE(summary.json(false).contains("refined"));
    EXPECT_FALSE(summary.json(false).contains("nothingFound"));

    BatchSummary one;
    one.add({Outcome::RunTrue, false, 0, cv::Point2d(1, 2), std::nullopt, std::nullopt});
    // JSON has no NaN, so the undefined deviation of a single centre has to appear as null.
    // Compact output has no spaces, which the substring below relies on.
    const QByteArray text = QJsonDocument(one.json(false)).toJson(QJsonDocument::Compact);
    EXPECT_THAT(text.toStdString(), testing::HasSubstr(R"("std":null)"));
}

}  // namespace

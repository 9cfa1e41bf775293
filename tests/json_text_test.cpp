/*
 * Pins down the text that the JSON writers produce, from single floats through objects and arrays
 * up to a whole region record. Floats get fixed examples and a random round trip. The object and
 * array writers take pieces that are already JSON text, so the tests nest the calls. The last test
 * passes a record through regionRecordJson and parseRoiJson and compares the two field by field,
 * with and without a size.
 */
#include "common/report/json_text.h"
#include "common/report/region_record_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

using namespace calicenter;

namespace {

struct ShortestCase {
    float value;
    const char* text;
};

// 347.6f really holds about 347.600006; the text needs just enough digits to tell that float from
// its neighbours.
TEST(JsonFloat, IsTheShortestTextOfTheFloat) {
    for (const ShortestCase& c : {ShortestCase{347.6f, "347.6"}, ShortestCase{0.1f, "0.1"},
                                  ShortestCase{1e-45f, "1e-45"},          // the smallest subnormal
                                  ShortestCase{16777217.0f, "16777216"},  // 2^24 + 1 is no float
                                  ShortestCase{-0.0f, "-0"}, ShortestCase{-2.5f, "-2.5"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(jsonFloat(c.value), QByteArray(c.text));
    }
}

TEST(JsonFloat, IsNullWhereJsonHasNoNumber) {
    EXPECT_EQ(jsonFloat(std::numeric_limits<float>::quiet_NaN()), "null");
    EXPECT_EQ(jsonFloat(-std::numeric_limits<float>::infinity()), "null");
}

// Property: the text reads back as the same float, through a JSON parser as
// well, and it is never longer than the nine significant digits that
// always suffice for a float.
TEST(JsonFloat, ReadsBackAsTheSameFloat) {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        std::uint32_t word = bits(random);
        float value;
        // Random bit patterns reach tiny, huge and subnormal floats alike. About 1 in 256 is a NaN
        // or an infinity and is skipped below.
        std::memcpy(&value, &word, sizeof value);
        if (!std::isfinite(value)) {
            continue;
        }
        const QByteArray text = jsonFloat(value);
        float back = 0;
        const auto [end, error] = std::from_chars(text.constData(), text.constData() + text.size(), back);
        ASSERT_EQ(error, std::errc()) << text.constData();
        // from_chars stops quietly at the first character it cannot use, so this proves that the
        // whole text is one number.
        ASSERT_EQ(end, text.constData() + text.size());
        ASSERT_EQ(back, value) << text.constData();
        // The brackets make the number a complete document with an array at its root, which
        // fromJson accepts.
        const double parsed = QJsonDocument::fromJson("[" + text + "]").array().at(0).toDouble();
        ASSERT_EQ(static_cast<float>(parsed), value) << text.constData();
        char nineDigits[32];
        std::snprintf(nineDigits, sizeof nineDigits, "%.9g", static_cast<double>(value));
        ASSERT_LE(text.size(), static_cast<int>(std::strlen(nineDigits))) << text.constData();
    }
}

TEST(JsonObject, KeepsOrderAndEscapesNames) {
    // "b" stays ahead of "a", whereas a QJsonObject would sort its keys.
    EXPECT_EQ(jsonObject({{"b", jsonFloat(1.5f)}, {"a \"q\"", jsonValue(QStringLiteral("t\n"))}}),
              QByteArray(R"({"b":1.5,"a \"q\"":"t\n"})"));
}

TEST(JsonArray, JoinsItsElements) {
    EXPECT_EQ(jsonArray({}), QByteArray("[]"));
    // "[]" goes in as finished JSON and stays unquoted; plain text must pass through jsonValue
    // first.
    EXPECT_EQ(jsonArray({jsonFloat(0.1f), QByteArray("[]"), jsonValue(QStringLiteral("a"))}),
              QByteArray(R"([0.1,[],"a"])"));
}

// The window once wrote the record by gluing strings; what it writes now
// must read back as the very record, float for float.
TEST(RegionRecordJson, ReadsBackAsTheSameRecord) {
    RoiInput record = circleRecord(200.1f, 16777217.0f, 1e-45f);
    // An empty region must survive as an empty list, or later regions would move up by one.
    record.regions.append(QList<ShapeEntry>{});
    record.regions.append(QList<ShapeEntry>{ShapeEntry{2, {1.0f}}, ShapeEntry{kCircleKind, {-0.0f, 3.5f, 7.0f}}});
    for (const std::optional<cv::Size>& size : {std::optional<cv::Size>(), std::optional(cv::Size(640, 480))}) {
        record.roiSize = size;
        const QByteArray json = regionRecordJson(record);
        SCOPED_TRACE(json.toStdString());
        QString error;
        const std::optional<RoiInput> back = parseRoiJson(json, error);
        ASSERT_TRUE(back) << error.toStdString();
        // The sizes are asserted before the loops index into back with the record's positions.
        ASSERT_EQ(back->regions.size(), record.regions.size());
        for (int r = 0; r < record.regions.size(); ++r) {
            ASSERT_EQ(back->regions[r].size(), record.regions[r].size());
            for (int e = 0; e < record.regions[r].size(); ++e) {
                EXPECT_EQ(back->regions[r][e].kind, record.regions[r][e].kind);
                EXPECT_EQ(back->regions[r][e].values, record.regions[r][e].values);
            }
        }
        EXPECT_EQ(back->roiSize, record.roiSize);
    }
    // Without a size the member is left out altogether, not written as null.
    EXPECT_EQ(regionRecordJson(circleRecord(320.5f, 240.0f, 80.0f)),
              QByteArray(R"({"regions":[[{"kind":1,"values":[320.5,240,80]}]]})"));
}

}  // namespace

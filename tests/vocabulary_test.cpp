/*
 * Checks the data types shared with the host: the table of parameter type names, the construction
 * of a ModuleParamInfo, and the value types that travel inside a QVariant. The descriptor tests
 * build their object in the fixture's raw storage, where untouched bytes can be seen, and the
 * fixture destroys it afterwards. The value type tests cover registration first, then what reading
 * a record out of a QVariant yields and which storage it shares.
 */
#include "vocabulary/param_info.h"
#include "vocabulary/param_type_names.h"
#include "vocabulary/value_type_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <set>

namespace {

TEST(ParamTypeNames, NameTheCodesTheHostUses) {
    const struct {
        ParamType code;
        const char* name;
    } cases[] = {
        {ParamType::INT, "INT"},           {ParamType::IMAGE, "IMAGE"},         {ParamType::POINTF, "POINTF"},
        {ParamType::ROI, "ROI"},           {ParamType::MAT, "MAT"},             {ParamType::USERLINE, "USERLINE"},
        {ParamType::LIST_LINE, "LIST_LINE"}, {ParamType::LIST_LINEF, "LIST_LINEF"},
    };
    // The code is itself the index into the table, so a name inserted or removed in the middle
    // shifts those after it and fails here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kParamTypeNames[static_cast<int>(c.code)], QString::fromLatin1(c.name));
    }
    // Ties the last code to the count: with 33 names, the last valid index is 32.
    EXPECT_EQ(static_cast<int>(ParamType::LIST_LINEF), kParamTypeCount - 1);
    EXPECT_EQ(sizeof(kParamTypeNames) / sizeof(kParamTypeNames[0]), 33u);
}

TEST(ParamTypeNames, AreDistinctUpperCaseNames) {
    std::set<QString> seen;
    for (const QString& name : kParamTypeNames) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(name.isEmpty());
        EXPECT_EQ(name, name.toUpper());
        // insert() returns false in second when the name is already in the set, which is how a
        // duplicate is found.
        EXPECT_TRUE(seen.insert(name).second);
    }
}

// The descriptor is built in storage filled with a pattern, so that a write
// to the host's lead member shows.
class ParamInfoConstruction : public testing::Test {
protected:
    // Not zero, so that a constructor that cleared the member would be noticed as well as one that
    // set it.
    static constexpr unsigned char kPattern = 0xA5;

    // Call this once per test: a second call would overwrite a live object, and TearDown()
    // destroys only the one info_ points to. The pattern has to be laid down before the
    // construction, since afterwards it would wipe the members.
    ModuleParamInfo* build(QMap<QString, QVariant> extras, QString label = QStringLiteral("")) {
        std::memset(storage_, kPattern, sizeof(storage_));
        info_ = new (storage_) ModuleParamInfo(QStringLiteral("center"), static_cast<int>(ParamType::POINTF),
                                               QVariant(0), std::move(label), -1, -1, -1, false, false, true,
                                               std::move(extras));
        return info_;
    }

    void TearDown() override {
        if (info_ != nullptr) {
            // The object lies in a plain byte array, so its destructor must be called by hand to
            // release its strings and map, and delete must not be used. info_ stays null in a test
            // that never builds.
            info_->~ModuleParamInfo();
        }
    }

    alignas(ModuleParamInfo) unsigned char storage_[sizeof(ModuleParamInfo)];
    ModuleParamInfo* info_ = nullptr;
};

TEST_F(ParamInfoConstruction, HoldsTheArgumentsAndLeavesLeadUnwritten) {
    const ParamInfo* info = build({});
    // lead takes up the first four bytes of the object, so these must still hold the pattern.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(storage_[i], kPattern) << "byte " << i << " of lead was written";
    }
    EXPECT_EQ(info->name, QStringLiteral("center"));
    EXPECT_EQ(info->typeCode, 6);
    EXPECT_EQ(info->defaultValue, QVariant(0));
    EXPECT_EQ(info->opt1, -1);
    EXPECT_EQ(info->opt2, -1);
    EXPECT_EQ(info->opt3, -1);
    EXPECT_FALSE(info->flag1);
    EXPECT_FALSE(info->flag2);
    EXPECT_TRUE(info->flag3);
    EXPECT_TRUE(info->extras.isEmpty());
    EXPECT_TRUE(info->label.isEmpty());
    EXPECT_FALSE(info->label.isNull());
}

TEST_F(ParamInfoConstruction, SharesExtrasWithTheCallersMap) {
    QMap<QString, QVariant> extras{{QStringLiteral("unit"), QStringLiteral("px")}};
    const ParamInfo* info = build(extras);
    EXPECT_EQ(info->extras, extras);
    // build() receives a copy of the map and moves it on, so both still refer to one block of
    // data.
    EXPECT_TRUE(info->extras.isSharedWith(extras));

    // Writing to the caller's map detaches it from the shared data, so the descriptor keeps "px"
    // while the caller has "mm".
    extras.insert(QStringLiteral("unit"), QStringLiteral("mm"));
    EXPECT_EQ(info->extras.value(QStringLiteral("unit")), QVariant(QStringLiteral("px")));
}

TEST(ValueTypes, RegisterUnderTheirNamesWithTheHostsSizesAndFlags) {
    const struct {
        const char* name;
        int (*typeId)();
        int size;
    } cases[] = {{"HB_DETECTOR_ROI_DATA", roiDataTypeId, 104}, {"cv::Mat", matTypeId, 96}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The id is fetched before the lookup by name below, which finds only types that are
        // already registered. The second call must give the same id, not register the type again.
        const int id = c.typeId();
        EXPECT_GE(id, static_cast<int>(QMetaType::User));
        EXPECT_EQ(c.typeId(), id);
        EXPECT_EQ(QMetaType::type(c.name), id);
        EXPECT_STREQ(QMetaType::typeName(id), c.name);
        EXPECT_EQ(QMetaType::sizeOf(id), c.size);
        EXPECT_EQ(static_cast<int>(QMetaType::typeFlags(id)), 0x103);
        EXPECT_EQ(QMetaType::metaObjectForType(id), nullptr);
    }
}

void expectDefaultRecord(const HB_DETECTOR_ROI_DATA& record) {
    EXPECT_TRUE(record.regions.isEmpty());
    EXPECT_TRUE(record.roiMat.empty());
    EXPECT_EQ(record.roiMat.rows, 0);
    EXPECT_EQ(record.roiMat.cols, 0);
    EXPECT_EQ(record.roiMat.data, nullptr);
}

TEST(RegionRecordRead, GivesTheDefaultRecordForAnUnreadableValue) {
    const struct {
        const char* what;
        QVariant value;
    } cases[] = {
        {"invalid", QVariant()},
        {"another type", QVariant(42)},
        {"a matrix", QVariant::fromValue(cv::Mat(3, 3, CV_8UC1))},
    };
    // The cases cover no value at all, a built-in type and another custom type; value() answers
    // each with a default-constructed record instead of an error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectDefaultRecord(c.value.value<HB_DETECTOR_ROI_DATA>());
    }
}

TEST(RegionRecordRead, SharesTheValuesStorageAndKeepsOrderAndFloats) {
    HB_DETECTOR_ROI_DATA held;
    held.regions = {{ShapeEntry{1, {12.5f, 40.25f, -7.0f}}, ShapeEntry{3, {1.0f}}}, {ShapeEntry{2, {}}}};
    held.roiMat = cv::Mat(48, 64, CV_8UC1, cv::Scalar(9));
    const QVariant value = QVariant::fromValue(held);
    // constData() points at the record inside the QVariant itself, so the checks below compare
    // storage with the original and not with another copy.
    const HB_DETECTOR_ROI_DATA& inValue = *static_cast<const HB_DETECTOR_ROI_DATA*>(value.constData());

    {
        // The inner scope ends this record's life before the reference count is checked; while it
        // lives, it holds a third share of the matrix.
        const HB_DETECTOR_ROI_DATA read = value.value<HB_DETECTOR_ROI_DATA>();
        EXPECT_TRUE(read.regions.isSharedWith(inValue.regions));
        EXPECT_EQ(read.roiMat.data, inValue.roiMat.data);
        // u is OpenCV's reference-counted block: the same u means a counted share, where equal
        // data pointers alone could also come from a header that owns nothing.
        EXPECT_EQ(read.roiMat.u, inValue.roiMat.u);
        EXPECT_EQ(read.roiMat.size(), cv::Size(64, 48));

        ASSERT_EQ(read.regions.size(), 2);
        ASSERT_EQ(read.regions[0].size(), 2);
        EXPECT_EQ(read.regions[0][0].kind, 1);
        EXPECT_EQ(read.regions[0][1].kind, 3);
        EXPECT_EQ(read.regions[1][0].kind, 2);
        // These floats are exact in binary, so comparing them with == is sound.
        EXPECT_EQ(read.regions[0][0].values, (QList<float>{12.5f, 40.25f, -7.0f}));
    }
    // Destroying the read record released only its own shares.
    EXPECT_EQ(inValue.regions.size(), 2);
    EXPECT_EQ(inValue.roiMat.u->refcount, 2);  // held and the value
    EXPECT_EQ(inValue.roiMat.at<uchar>(0, 0), 9);
}

}  // namespace

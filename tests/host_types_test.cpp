// Each case runs in a process of its own (CTest runs every case separately):
// the process registers a name the module uses, with another size, before
// the module's first run.

#include "host_services.h"
#include "support/case_name.h"
#include "support/log_capture.h"
#include "support/module_fixture.h"

#include <QMetaType>

#include <gmock/gmock.h>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Eight bytes: neither the record's 104 nor the matrix's 96.
struct ForeignValue {
    char bytes[8];
};

struct ForeignCase {
    const char* what;
    const char* name;
};
CALICENTER_PRINT_CASE(ForeignCase)

class ForeignHostType : public ModuleTest, public testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignHostType, MakesEveryRunFailBeforeAnyHostCall) {
    const int id = qRegisterMetaType<ForeignValue>(GetParam().name);
    ASSERT_EQ(QMetaType::sizeOf(id), 8);
    AlgoPtr algo = newAlgo();
    host::CallLog calls;
    host::FrameSource frames(&calls);
    frames.record.frameImage = cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(9));
    host::ValueStore store(&calls);
    store.values.insert(QStringLiteral("ROI"), QVariant(id, nullptr));
    LogCapture log;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        log.clear();
        EXPECT_FALSE(algo->run(&frames, &store));
        EXPECT_THAT(log.lines(), ElementsAre(debugLine("start cali center"), warningLine("img size not compare")));
    }
    EXPECT_THAT(calls, IsEmpty());
    // Nothing of ours was registered: the foreign type still holds the name.
    EXPECT_EQ(QMetaType::type(GetParam().name), id);
    EXPECT_EQ(QMetaType::sizeOf(id), 8);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignHostType,
                         testing::Values(ForeignCase{"record", "HB_DETECTOR_ROI_DATA"},
                                         ForeignCase{"matrix", "cv::Mat"}),
                         CaseName());

}  // namespace

#include "calicenter/metatypes.h"
#include "host_services.h"
#include "module_loader.h"
#include "support/log_capture.h"

#include <QImage>

#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// One host cycle: load, create, declare, run, delete, unload.
void hostCycle(host::ValueStore& store) {
    host::ModuleLoader loader;
    ASSERT_TRUE(loader.load(QStringLiteral(CALICENTER_MODULE_PATH))) << loader.errorString().toStdString();
    IAlgo* algo = loader.newInstance(nullptr);
    ASSERT_NE(algo, nullptr);
    host::ParamRegistry registry;
    algo->declareParams(nullptr, &registry);
    HB_DETECTOR_ROI_DATA record;
    record.regions = {{ShapeEntry{kCircleKind, {320.5f, 240.25f, 50.0f}}}};
    record.roiMat = cv::Mat(480, 640, CV_8UC1);
    host::FrameSource frames;
    frames.record.frameImage = cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 80, 120));
    store.values.insert(QStringLiteral("ROI"), QVariant::fromValue(record));
    EXPECT_TRUE(algo->run(&frames, &store));
    delete algo;
    loader.unload();
}

#ifdef __GLIBC__
// glibc's own count of the bytes the program holds.
size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(HostCycles, DoNotGrowTheHeap) {
    LogSilencer quiet;
    for (int i = 0; i < 10; ++i) {
        host::ValueStore store;
        hostCycle(store);
    }
    const size_t before = heapInUse();
    for (int i = 0; i < 300; ++i) {
        host::ValueStore store;
        hostCycle(store);
    }
    const size_t after = heapInUse();
    RecordProperty("heap_bytes_before", std::to_string(before));
    RecordProperty("heap_bytes_after", std::to_string(after));
    EXPECT_LT(after, before + 64 * 1024) << "heap grew from " << before << " to " << after << " bytes";
}
#endif

// The values the module registered point at its hooks; a host may destroy
// them after it has unloaded the module. Meaningful in a fresh process,
// where the module registers the matrix type first.
TEST(PublishedValues, OutliveTheUnloadedModule) {
    LogSilencer quiet;
    const bool moduleRegistersFirst = QMetaType::type("cv::Mat") == QMetaType::UnknownType;
    host::ValueStore store;
    hostCycle(store);
    EXPECT_EQ(QMetaType::type("cv::Mat") != QMetaType::UnknownType, true);
    const QVariant templ = store.values.value(QStringLiteral("centerRoi"));
    store.values.clear();
    ASSERT_TRUE(templ.isValid());
    EXPECT_EQ(QVariant(templ).value<cv::Mat>().size(), cv::Size(100, 100));
    if (!moduleRegistersFirst) {
        GTEST_SKIP() << "cv::Mat was registered before the module ran; run this case on its own";
    }
}

}  // namespace

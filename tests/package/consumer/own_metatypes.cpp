// A host that declares the two value types to Qt itself, and includes the
// contract after the first declaration: the contract must declare neither, and
// the host's declarations must give the registrations the module makes, or Qt
// would abort the process when the module registers its own. It also links an
// algorithm object of its own, as a host's test double would: the contract
// declares nothing that only the module defines.

#include <opencv2/core/mat.hpp>

#include <QMetaType>

Q_DECLARE_METATYPE(cv::Mat)

#include <calicenter/calicenter.h>

Q_DECLARE_METATYPE(HB_DETECTOR_ROI_DATA)

#include <cstdio>
#include <cstring>

namespace {

class StandInAlgo final : public IAlgo {
public:
    bool run(IFrameSource*, IValueStore*) override { return false; }
    bool declareParams(void*, IParamRegistry*) override { return false; }
};

bool registeredAsTheModuleDoes(int id, const char* name, int size) {
    const int flags = static_cast<int>(QMetaType::typeFlags(id));
    const bool same = std::strcmp(QMetaType::typeName(id), name) == 0 && QMetaType::sizeOf(id) == size &&
                      flags == 0x103;
    std::printf("%s: \"%s\", %d bytes, flags 0x%x\n", same ? "ok" : "DIFFERENT", QMetaType::typeName(id),
                QMetaType::sizeOf(id), flags);
    return same;
}

}  // namespace

int main() {
    const bool roi = registeredAsTheModuleDoes(qMetaTypeId<HB_DETECTOR_ROI_DATA>(), "HB_DETECTOR_ROI_DATA", 104);
    const bool mat = registeredAsTheModuleDoes(qMetaTypeId<cv::Mat>(), "cv::Mat", 96);
    IAlgo* standIn = new StandInAlgo;
    standIn->noticeA();
    standIn->noticeB();
    const bool defaults = standIn->queryA() && standIn->queryB();
    delete standIn;
    return roi && mat && defaults ? 0 : 1;
}

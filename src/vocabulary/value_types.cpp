#include "vocabulary/value_type_ids.h"

#include <QAtomicInt>

namespace {

enum HostTypes { NotChecked = 0, Compatible = 1, Incompatible = 2 };

// Asked once; racing first callers compute the same answer from Qt's registry.
QBasicAtomicInt hostTypes = Q_BASIC_ATOMIC_INITIALIZER(NotChecked);

// A name the process already holds with another size must never be registered
// again: Qt aborts the whole process on that binary-compatibility break.
bool nameFree(const char* name, int size) {
    const int id = QMetaType::type(name);
    return id == QMetaType::UnknownType || QMetaType::sizeOf(id) == size;
}

}  // namespace

bool valueTypesMatchHost() {
    int answer = hostTypes.loadAcquire();
    if (answer == NotChecked) {
        const bool compatible = nameFree("HB_DETECTOR_ROI_DATA", static_cast<int>(sizeof(HB_DETECTOR_ROI_DATA))) &&
                                nameFree("cv::Mat", static_cast<int>(sizeof(cv::Mat)));
        answer = compatible ? Compatible : Incompatible;
        hostTypes.storeRelease(answer);
    }
    return answer == Compatible;
}

// qMetaTypeId caches the id in an atomic and registers under the declared
// name on first use; racing first calls receive the same id from Qt.
int roiDataTypeId() { return qMetaTypeId<HB_DETECTOR_ROI_DATA>(); }

int matTypeId() { return qMetaTypeId<cv::Mat>(); }

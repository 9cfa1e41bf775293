#include "common/output/write_mode.h"

#include <QFileInfo>

namespace calicenter {

WriteMode writeModeFor(const QString& path) {
    // QFileInfo follows symbolic links; one whose target does not exist yet
    // is a name not yet taken.
    const QFileInfo target(path);
    return target.exists() && !target.isFile() && !target.isDir() ? WriteMode::InPlace
                                                                  : WriteMode::ThroughTemporaryFile;
}

}  // namespace calicenter

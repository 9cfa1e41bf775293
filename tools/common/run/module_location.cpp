/*
 * Derives the default module path from the program's own folder, not the working directory; the
 * installed path is returned without checking that it exists.
 */
#include "common/run/module_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace calicenter {

QString defaultModulePath() {
    const QDir here(QCoreApplication::applicationDirPath());
    const QString beside = here.filePath(QStringLiteral(CALICENTER_MODULE_FILE));
    if (QFileInfo::exists(beside)) {
        return beside;
    }
    return QDir::cleanPath(
        here.filePath(QStringLiteral(CALICENTER_INSTALLED_MODULE_DIR "/" CALICENTER_MODULE_FILE)));
}

}  // namespace calicenter

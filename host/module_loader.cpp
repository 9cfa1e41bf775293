#include "module_loader.h"

#include <QFileInfo>

namespace host {

namespace {

// QLibrary words it "Cannot load library FILE: (FILE: REASON)"; the reason
// alone is what the system loader said.
QString loaderReason(const QLibrary& library, const QString& file) {
    QString text = library.errorString();
    const int open = text.indexOf(QLatin1Char('('));
    if (open >= 0 && text.endsWith(QLatin1Char(')'))) {
        text = text.mid(open + 1, text.size() - open - 2);
    }
    const QString named = file + QStringLiteral(": ");
    return text.startsWith(named) ? text.mid(named.size()) : text;
}

}  // namespace

bool ModuleLoader::load(const QString& path) {
    newInstance = nullptr;
    deleteInstance = nullptr;
    // QLibrary tries other spellings of a name it cannot open (a "lib"
    // prefix, a suffix, the search path) and reports the last one tried, so
    // the file is checked first and loaded by its absolute path.
    const QFileInfo file(path);
    if (!file.exists() || file.isDir()) {
        error_ = QStringLiteral("cannot load module %1: %2")
                     .arg(path, file.isDir() ? QStringLiteral("it is a folder") : QStringLiteral("no such file"));
        return false;
    }
    library_.setFileName(file.absoluteFilePath());
    if (!library_.load()) {
        error_ = QStringLiteral("cannot load module %1: %2").arg(path, loaderReason(library_, file.absoluteFilePath()));
        return false;
    }
    auto create = reinterpret_cast<HbAlgoNewInstanceFn>(library_.resolve("HbAlgoNewInstance"));
    auto release = reinterpret_cast<HbAlgoDeleteInstanceFn>(library_.resolve("HbAlgoDeleteInstance"));
    if (create == nullptr || release == nullptr) {
        error_ = QStringLiteral("%1 is not an algorithm module: it lacks %2").arg(
            path, create == nullptr ? QStringLiteral("HbAlgoNewInstance") : QStringLiteral("HbAlgoDeleteInstance"));
        library_.unload();
        return false;
    }
    newInstance = create;
    deleteInstance = release;
    error_.clear();
    return true;
}

bool ModuleLoader::unload() {
    newInstance = nullptr;
    deleteInstance = nullptr;
    return library_.unload();
}

}  // namespace host

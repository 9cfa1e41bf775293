#include "module_loader.h"

namespace host {

bool ModuleLoader::load(const QString& path) {
    newInstance = nullptr;
    deleteInstance = nullptr;
    library_.setFileName(path);
    if (!library_.load()) {
        error_ = QStringLiteral("cannot load module %1: %2").arg(path, library_.errorString());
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

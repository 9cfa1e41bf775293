#pragma once

#include "calicenter/algo.h"

#include <QLibrary>
#include <QString>

namespace host {

// Loads an algorithm module by file path, as the host does, and resolves its
// two exports.
class ModuleLoader {
public:
    // False, with errorString() saying why, when the file cannot be loaded or
    // lacks either export.
    bool load(const QString& path);
    bool unload();
    QString errorString() const { return error_; }

    HbAlgoNewInstanceFn newInstance = nullptr;
    HbAlgoDeleteInstanceFn deleteInstance = nullptr;

private:
    QLibrary library_;
    QString error_;
};

}  // namespace host

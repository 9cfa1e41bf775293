#pragma once

#include <QString>

namespace calicenter {

// The module beside the running program (the build tree), or else the one
// installed with it, in the install layout's plug-in folder.
QString defaultModulePath();

}  // namespace calicenter

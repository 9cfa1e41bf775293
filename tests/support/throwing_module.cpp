// A module whose run throws what is not a std::exception, so that a host's
// catch-all can be seen to work. Built with default visibility, so the two
// exports need no export macro.
#include "calicenter/algo.h"

namespace {

class ThrowingAlgo : public IAlgo {
public:
    bool run(IFrameSource*, IValueStore*) override { throw 42; }
    bool declareParams(void*, IParamRegistry*) override { return true; }
};

}  // namespace

extern "C" IAlgo* HbAlgoNewInstance(IAlgo** out) {
    IAlgo* algo = new ThrowingAlgo;
    if (out != nullptr) {
        *out = algo;
    }
    return algo;
}

extern "C" bool HbAlgoDeleteInstance(IAlgo*) { return true; }

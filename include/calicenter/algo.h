#pragma once

#include "calicenter/host_interfaces.h"

// The host's algorithm interface. The slot order below is the host's: a host
// calls these through the object's virtual table, so neither the order nor the
// signatures may change. The defaults are inline, so this header declares
// nothing a host would have to link.
//
// Ownership: the host owns every object it receives from HbAlgoNewInstance and
// frees it by deleting it through IAlgo* (the destructor is virtual).
// Threads: an object holds no state; distinct objects may run at the same time
// in different threads. The module starts no threads and takes no locks, and
// calls the host's interfaces only from within the call that handed them over,
// on the caller's thread.
class IAlgo {
public:
    IAlgo(const IAlgo&) = delete;
    IAlgo& operator=(const IAlgo&) = delete;

    // Slot 1. Frees nothing the host owns.
    virtual ~IAlgo() = default;

    // Slot 2. Answers true; reads nothing.
    virtual bool queryA() { return true; }

    // Slot 3. One frame: reads the input "ROI" (type code 9) from valueStore
    // and the image of frameSource->currentFrame(), and on success writes
    // "center" (QPointF), "image" (QImage) and "centerRoi" (cv::Mat), in that
    // order, and answers true. False publishes nothing. Any thread may call
    // it; runs of distinct objects may overlap. A null frameSource, or a
    // currentFrame() answering null, counts as an empty frame; a null
    // valueStore as a store without "ROI". Neither pointer is kept after the
    // call. Exceptions from Qt or OpenCV pass through to the host.
    virtual bool run(IFrameSource* frameSource, IValueStore* valueStore) = 0;

    // Slot 4. Declares the input "ROI" through registry->addInput and then the
    // outputs "center", "image" and "centerRoi" through addOutput, and answers
    // true. ignored is never read and may be null; a null registry makes no
    // call and answers false. Calling it again, from any thread, repeats the
    // same declarations.
    virtual bool declareParams(void* ignored, IParamRegistry* registry) = 0;

    // Slots 5 and 6. Do nothing.
    virtual void noticeA() {}
    virtual void noticeB() {}

    // Slot 7. Answers true; reads nothing.
    virtual bool queryB() { return true; }

protected:
    IAlgo() = default;
};

// The module's two exports, extern "C" with unmangled names, as a host
// resolves them from the loaded library ("HbAlgoNewInstance",
// "HbAlgoDeleteInstance").
//
// HbAlgoNewInstance(out): creates a new, independent object, writes its address
// through out when out is not null, and returns it. When no object can be
// created it returns null (and writes null through out).
using HbAlgoNewInstanceFn = IAlgo* (*)(IAlgo** out);

// HbAlgoDeleteInstance(ignored): answers true and does nothing else; in
// particular it does not free the object. Delete the object through IAlgo*.
using HbAlgoDeleteInstanceFn = bool (*)(IAlgo* ignored);

#pragma once

#include <QFutureWatcher>
#include <QThreadPool>

#include <memory>

#include <type_traits>
#include <utility>

namespace calicenter::gui {

// Hands a value to a worker thread to be destroyed there. A 20-megapixel
// frame with its display levels is some 150 MB, and giving that back to the
// system takes longer than the interface thread may stall.
template <class T>
void releaseOffThread(T&& value) {
    // A plain pointer: copies of the task hold no reference that could end up
    // the last one on this thread.
    auto* held = new std::decay_t<T>(std::forward<T>(value));
    QThreadPool::globalInstance()->start([held] { delete held; });
}

// The finished work's result, moved out: the future keeps its own reference
// until the next one is set, and that must never be the last on this thread.
template <class T>
T takeResult(const QFutureWatcher<std::shared_ptr<T>>& watcher) {
    return std::move(*watcher.result());
}

}  // namespace calicenter::gui

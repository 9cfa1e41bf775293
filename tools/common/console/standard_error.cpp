/*
 * Sends the tool's own text to standard error and, while muting windows are open, keeps descriptor
 * 2 on the null device. One process-wide record under a mutex counts the windows and holds a
 * duplicate of the real descriptor, which writers use during a window. Small wrappers give the
 * descriptor calls one name on Windows and POSIX.
 */
#include "common/console/standard_error.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <mutex>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace calicenter {

namespace {

// The descriptor calls under their POSIX and their Windows names.
#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
int duplicate(int fd) { return _dup(fd); }
int duplicateOnto(int fd, int onto) { return _dup2(fd, onto); }
int openForWriting(const char* path) { return _open(path, _O_WRONLY); }
int closeDescriptor(int fd) { return _close(fd); }
long long writeBytes(int fd, const char* data, unsigned size) { return _write(fd, data, size); }
#else
constexpr const char* kNullDevice = "/dev/null";
int duplicate(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }
// dup2 leaves close-on-exec clear on its target, so child processes still inherit descriptor 2
// after a redirect or a restore.
int duplicateOnto(int fd, int onto) { return dup2(fd, onto); }
int openForWriting(const char* path) { return open(path, O_WRONLY | O_CLOEXEC); }
int closeDescriptor(int fd) { return close(fd); }
long long writeBytes(int fd, const char* data, unsigned size) { return write(fd, data, size); }
#endif

struct Redirect {
    std::mutex mutex;
    int windows = 0;
    int savedStderr = -1;  // the real standard error while a window is open
};

Redirect& redirect() {
    static Redirect r;
    return r;
}

// Buffered text goes wherever descriptor 2 points when it is flushed, so this runs before each
// switch, and before direct writes to keep the order.
void flushStreams() {
    std::cerr.flush();
    std::fflush(stderr);
}

}  // namespace

void writeErrorLine(const QString& line) {
    writeErrorText(
        (QCoreApplication::applicationName() + QStringLiteral(": ") + line + QLatin1Char('\n')).toLocal8Bit());
}

void writeErrorText(const QByteArray& text) {
    Redirect& r = redirect();
    std::lock_guard<std::mutex> lock(r.mutex);
    flushStreams();
    // If the duplication failed, nothing was redirected and 2 is still the real one.
    const int fd = r.windows > 0 && r.savedStderr >= 0 ? r.savedStderr : 2;
    const char* data = text.constData();
    auto left = static_cast<unsigned>(text.size());
    // A write may be partial: 60 of 100 bytes taken leaves 40 for the next pass.
    while (left > 0) {
        const long long written = writeBytes(fd, data, left);
        if (written <= 0) {
            return;
        }
        data += written;
        left -= static_cast<unsigned>(written);
    }
}

CodecOutputMuted::CodecOutputMuted() {
    Redirect& r = redirect();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.windows++ > 0) {
        return;
    }
    flushStreams();
    r.savedStderr = duplicate(2);
    const int null = openForWriting(kNullDevice);
    // Without a saved copy the redirect could not be undone, so muting is then skipped.
    if (r.savedStderr >= 0 && null >= 0) {
        duplicateOnto(null, 2);
    }
    if (null >= 0) {
        closeDescriptor(null);
    }
}

CodecOutputMuted::~CodecOutputMuted() {
    Redirect& r = redirect();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (--r.windows > 0) {
        return;
    }
    flushStreams();
    if (r.savedStderr >= 0) {
        duplicateOnto(r.savedStderr, 2);
        closeDescriptor(r.savedStderr);
        r.savedStderr = -1;
    }
}

}  // namespace calicenter

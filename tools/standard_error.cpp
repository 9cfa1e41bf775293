/*
 * Prints error lines and, while a CodecOutputMuted object lives, points descriptor 2 at the null
 * device so that what libraries print there vanishes. writeErrorLine still gets through, as it
 * then writes to the saved duplicate of the real standard error. One mutex guards the state they
 * share.
 */
#include "standard_error.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <mutex>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define write _write
constexpr const char* kNullDevice = "NUL";
#else
#include <fcntl.h>
#include <unistd.h>
constexpr const char* kNullDevice = "/dev/null";
#endif

namespace {

struct Redirect {
    std::mutex mutex;
    int windows = 0;
    int savedStderr = -1;  // the real standard error while a window is open
};

Redirect& redirect() {
    static Redirect r;
    return r;
}

void flushStreams() {
    std::cerr.flush();
    std::fflush(stderr);
}

}  // namespace

void writeErrorLine(const QString& line) {
    const QByteArray text =
        (QCoreApplication::applicationName() + QStringLiteral(": ") + line + QLatin1Char('\n')).toLocal8Bit();
    Redirect& r = redirect();
    std::lock_guard<std::mutex> lock(r.mutex);
    flushStreams();
    const int fd = r.windows > 0 && r.savedStderr >= 0 ? r.savedStderr : 2;
    const char* data = text.constData();
    auto left = static_cast<unsigned>(text.size());
    // A write may take only part of the bytes, so the loop carries on with the rest; on an error
    // the remainder is dropped.
    while (left > 0) {
        const auto written = write(fd, data, left);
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
    // Only the outermost window redirects; a nested one would otherwise save the null device as
    // the real standard error.
    if (r.windows++ > 0) {
        return;
    }
    // Text buffered before the window has to leave now, or it would end up in the null device.
    flushStreams();
    r.savedStderr = dup(2);
    const int null = open(kNullDevice, O_WRONLY);
    if (r.savedStderr >= 0 && null >= 0) {
        dup2(null, 2);
    }
    if (null >= 0) {
        close(null);
    }
}

CodecOutputMuted::~CodecOutputMuted() {
    Redirect& r = redirect();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (--r.windows > 0) {
        return;
    }
    // Text buffered during the window must go to the null device before descriptor 2 is restored,
    // or it would appear after all.
    flushStreams();
    if (r.savedStderr >= 0) {
        dup2(r.savedStderr, 2);
        close(r.savedStderr);
        r.savedStderr = -1;
    }
}

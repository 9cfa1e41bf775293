#pragma once

// A FIFO made for a test, and a reader that takes whatever is written into
// it. POSIX only.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Makes a FIFO that everyone may write into (a test may write it as another user).
inline bool makeFifo(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    return ::mkfifo(name.constData(), 0666) == 0 && ::chmod(name.constData(), 0666) == 0;
}

inline bool isFifo(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// Reads the FIFO on a thread of its own from construction until every
// writer has closed it; bytes() waits for that. The reader holds a writing
// end of its own until bytes(), so that a writer that comes late is not
// missed and one that never comes (the program failed first, or replaced the
// FIFO) leaves nothing waiting.
class FifoReader {
public:
    explicit FifoReader(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        // Opening the reading end without blocking lets the writing end open
        // at once; then the reads may block.
        read_ = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
        keeper_ = read_ >= 0 ? ::open(name.constData(), O_WRONLY | O_NONBLOCK) : -1;
        if (read_ < 0 || keeper_ < 0 || ::fcntl(read_, F_SETFL, 0) != 0) {
            return;
        }
        reader_ = std::thread([this] {
            char chunk[65536];
            ssize_t got = 0;
            while ((got = ::read(read_, chunk, sizeof chunk)) > 0) {
                bytes_.append(chunk, static_cast<int>(got));
            }
        });
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;
    ~FifoReader() {
        bytes();
        if (read_ >= 0) {
            ::close(read_);
        }
    }

    bool reading() const { return reader_.joinable(); }

    // Call once the writers are done.
    const QByteArray& bytes() {
        if (keeper_ >= 0) {
            ::close(keeper_);
            keeper_ = -1;
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        return bytes_;
    }

private:
    int read_ = -1;
    int keeper_ = -1;
    QByteArray bytes_;
    std::thread reader_;
};

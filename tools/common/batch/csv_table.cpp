/*
 * Writes a table row by row, either straight into a special file or standard output, or into a
 * partial file that is renamed at the end. open() picks the way and writes the header, addRow()
 * quotes and writes each row, and commit() closes and renames. target_ carries the choice between
 * them: while it is empty, there is nothing to rename.
 */
#include "common/batch/csv_table.h"

#include "common/output/preflight_checks.h"
#include "common/output/write_mode.h"

#include <QLocale>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace calicenter {

namespace {

// toStdString gives UTF-8 and u8path reads it as such, so names beyond ASCII also survive on
// Windows, where a plain narrow string is taken in the local code page.
std::filesystem::path fsPath(const QString& path) { return std::filesystem::u8path(path.toStdString()); }

// A device, a FIFO or a socket: written into, never replaced.
bool isSpecialFile(const QString& path) { return writeModeFor(path) == WriteMode::InPlace; }

}  // namespace

QString csvField(const QString& text) {
    const bool quoted = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                        text.startsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(' '));
    if (!quoted) {
        return text;
    }
    QString escaped = text;
    // Inner quotes are doubled before the outer ones go on, or the outer ones would be doubled
    // too: 5" disc becomes "5"" disc".
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString csvNumber(double value) {
    if (std::isnan(value)) {
        return QString();
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

bool isStandardOutput(const QString& path) {
    if (path == QLatin1String("-")) {
        return true;
    }
#ifdef _WIN32
    return false;
#else
    // Two paths name the same file when device and inode both agree, which sees through links and
    // other spellings. A path that does not exist fails stat and answers false.
    struct stat named {};
    struct stat out {};
    return ::stat(path.toLocal8Bit().constData(), &named) == 0 && ::fstat(1, &out) == 0 &&
           named.st_dev == out.st_dev && named.st_ino == out.st_ino;
#endif
}

QString CsvTable::targetPath(const QString& path) { return canonicalTarget(path); }

QString CsvTable::rowsPath(const QString& path) {
    // The suffix goes on the resolved target, not on the link, so the partial file lies in the
    // target's own folder and the rename need not cross file systems, which it could not do.
    const QString target = targetPath(path);
    return isSpecialFile(target) ? target : target + QStringLiteral(".partial");
}

bool CsvTable::open(const QString& path, const QStringList& header, QString& error) {
    bool opened = false;
    if (isStandardOutput(path)) {
        target_.clear();
        written_ = QStringLiteral("standard output");
        // Rows go to descriptor 1 past the stdio buffer, so text already waiting there has to
        // leave first to keep its place.
        std::fflush(stdout);
        // DontCloseHandle leaves descriptor 1 open for the rest of the process after commit closes
        // file_.
        opened = file_.open(1, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    } else {
        written_ = rowsPath(path);
        target_ = isSpecialFile(written_) ? QString() : targetPath(path);
        file_.setFileName(written_);
        // Unbuffered: each row is on disk, or in the pipe, as soon as it is added.
        opened = file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered |
                            (target_.isEmpty() ? QIODevice::NotOpen : QIODevice::Truncate));
    }
    if (!opened) {
        error = QStringLiteral("cannot write %1: %2").arg(written_, file_.errorString());
        return false;
    }
    return addRow(header, error);
}

bool CsvTable::writeAll(const QByteArray& bytes, QString& error) {
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    // A write that stops short (a full disk, a file-size limit) answers the
    // bytes it wrote without an error; writing the rest again answers the
    // system's reason.
    while (left > 0) {
        const qint64 written = file_.write(data, left);
        // Zero counts as a failure as well, since a device that takes nothing would keep this loop
        // running forever.
        if (written <= 0) {
            error = QStringLiteral("cannot write %1: %2").arg(written_, file_.errorString());
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

bool CsvTable::addRow(const QStringList& fields, QString& error) {
    QStringList cells;
    for (const QString& field : fields) {
        cells << csvField(field);
    }
    // The row and its line end are joined before writing, so they go out in a single write unless
    // the device cuts it short.
    return writeAll((cells.join(QLatin1Char(',')) + QLatin1Char('\n')).toUtf8(), error);
}

bool CsvTable::addRow(const QStringList& fields) {
    QString ignored;
    return addRow(fields, ignored);
}

bool CsvTable::commit(QString& error) {
    // Closing comes first so that a failure it reports stops the rename, and because Windows may
    // refuse to rename a file that is still open.
    file_.close();
    if (file_.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot write %1: %2").arg(written_, file_.errorString());
        return false;
    }
    if (target_.isEmpty()) {
        return true;
    }
    std::error_code failed;
    // An existing file of that name is replaced. When the rename fails, the rows stay under the
    // partial name, and the error code keeps the failure from being thrown.
    std::filesystem::rename(fsPath(written_), fsPath(target_), failed);
    if (failed) {
        error = QStringLiteral("cannot rename %1 to %2: %3")
                    .arg(written_, target_, QString::fromLocal8Bit(failed.message().c_str()));
        return false;
    }
    return true;
}

}  // namespace calicenter

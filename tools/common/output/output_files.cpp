/*
 * Encodes pictures and matrices in memory and writes the bytes to a path, with a reason in words
 * when that fails. writePicture, writeMatrix and writeBytes all end in commitBytes, which writes
 * in place or through a temporary file, as writeModeFor decides. Encoding comes first, so a
 * refused format or a failed encoder leaves the target untouched. The two writeRun functions first
 * check that the run gave something to write, and answer the reason itself, empty on success.
 */
#include "common/output/output_files.h"

#include "common/output/output_formats.h"
#include "common/output/write_mode.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QSaveFile>

#include <opencv2/imgcodecs.hpp>

#include <vector>

namespace calicenter {

namespace {

// A write that stops short (a full disk, a file-size limit) answers the
// bytes it wrote without an error; writing the rest again answers the
// system's reason.
bool writeAll(QFileDevice& file, const char* data, qint64 size, QString& reason) {
    while (size > 0) {
        const qint64 written = file.write(data, size);
        // Zero counts as failure too, or the loop would never end. After 600 of 1000 bytes, the
        // next round writes the 400 that remain.
        if (written <= 0) {
            reason = file.errorString();
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Both files are unbuffered, so that every write reaches the file here:
// QSaveFile's commit writes what a buffer still holds and renames the file
// even when that write fails, which would leave it cut short under the
// target's name.
bool commitBytes(const char* data, qint64 size, const QString& path, QString& reason) {
    if (writeModeFor(path) == WriteMode::InPlace) {
        QFile file(path);
        // Opening for writing empties the target at once, so a failure after this point leaves it
        // incomplete.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            reason = file.errorString();
            return false;
        }
        return writeAll(file, data, size, reason);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        reason = file.errorString();
        return false;
    }
    // Returning without commit discards the temporary file, and the target keeps its earlier
    // content.
    if (!writeAll(file, data, size, reason)) {
        return false;
    }
    if (!file.commit()) {
        reason = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

bool writePicture(const QImage& picture, const QString& path, QString& reason) {
    if (picture.isNull()) {
        reason = QStringLiteral("there is no picture");
        return false;
    }
    // Assigning the answer also clears any old text, so reason is empty after success;
    // writeRunOverlay relies on that and ignores the bool.
    reason = pictureFormatProblem(path);
    if (!reason.isEmpty()) {
        return false;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named outright because a buffer has no file name to take it from.
    QImageWriter writer(&buffer, formatSuffix(path).toLatin1());
    if (!writer.write(picture)) {
        reason = writer.errorString();
        return false;
    }
    return commitBytes(bytes.constData(), bytes.size(), path, reason);
}

bool writeMatrix(const cv::Mat& matrix, const QString& path, QString& reason) {
    if (matrix.empty()) {
        reason = QStringLiteral("the matrix is empty");
        return false;
    }
    reason = matrixFormatProblem(path, matrix.depth(), matrix.channels());
    if (!reason.isEmpty()) {
        return false;
    }
    std::vector<uchar> encoded;
    try {
        // imencode picks the encoder by an extension with its dot, such as ".png".
        if (!cv::imencode("." + formatSuffix(path).toStdString(), matrix, encoded)) {
            reason = QStringLiteral("the encoder refused it");
            return false;
        }
    } catch (const cv::Exception& e) {
        // simplified() folds line breaks and runs of spaces, so the reason fits on one line.
        reason = QString::fromStdString(e.err).simplified();
        return false;
    }
    return commitBytes(reinterpret_cast<const char*>(encoded.data()), static_cast<qint64>(encoded.size()), path,
                       reason);
}

// Unlike the two writers above, this leaves reason as it was on success.
bool writeBytes(const QByteArray& bytes, const QString& path, QString& reason) {
    return commitBytes(bytes.constData(), bytes.size(), path, reason);
}

// frameDepth only chooses the wording when there is no picture; it does not affect what is
// written.
QString writeRunOverlay(const RunOutputs& run, const QString& path, int frameDepth) {
    QString reason;
    if (!run.ok) {
        reason = QStringLiteral("the run answered false");
    } else if (run.picture.isNull()) {
        reason = frameDepth != CV_8U
                     ? QStringLiteral("the module gave no picture (it makes none for frames of more than 8 bits)")
                     : QStringLiteral("the module gave no picture");
    } else {
        writePicture(run.picture, path, reason);
    }
    return reason;
}

QString writeRunTemplate(const RunOutputs& run, const QString& path) {
    QString reason;
    if (!run.ok) {
        reason = QStringLiteral("the run answered false");
    } else if (run.templ.empty()) {
        reason = QStringLiteral("no template could be cut (the circle's square does not lie inside the frame)");
    } else {
        writeMatrix(run.templ, path, reason);
    }
    return reason;
}

}  // namespace calicenter

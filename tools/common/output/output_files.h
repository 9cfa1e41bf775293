#pragma once

#include "common/run/module_run.h"

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

namespace calicenter {

// Each writes the file whole or not at all (QSaveFile), or into it when it is
// a device, a FIFO or a socket (see write_mode.h), in the format of its
// extension, and converts nothing: what the format cannot hold is refused
// (see output_formats.h). On failure `reason` says why, without the path.
bool writePicture(const QImage& picture, const QString& path, QString& reason);
bool writeMatrix(const cv::Mat& matrix, const QString& path, QString& reason);
// Bytes as they are (a JSON record), whole or not at all.
bool writeBytes(const QByteArray& bytes, const QString& path, QString& reason);

// A run's outputs, written as the command asked; each answers the reason the
// file was not written, or nothing once it is. A run that answered false,
// a null picture (the module makes none for frames deeper than 8 bits) and an
// empty template (the circle's square leaves the frame) are reasons too.
QString writeRunOverlay(const RunOutputs& run, const QString& path, int frameDepth);
QString writeRunTemplate(const RunOutputs& run, const QString& path);

}  // namespace calicenter

#pragma once

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

// Each writes the file whole or not at all (QSaveFile), in the format of its
// extension, and converts nothing: what the format cannot hold is refused
// (see output_formats.h). On failure `reason` says why, without the path.
bool writePicture(const QImage& picture, const QString& path, QString& reason);
bool writeMatrix(const cv::Mat& matrix, const QString& path, QString& reason);

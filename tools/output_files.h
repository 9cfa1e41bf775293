#pragma once

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

// Each writes the file whole or not at all, in the format of its extension,
// and converts nothing: what the format cannot hold is refused with `error`.
bool writePicture(const QImage& picture, const QString& path, QString& error);
bool writeMatrix(const cv::Mat& matrix, const QString& path, QString& error);

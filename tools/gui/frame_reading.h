#pragma once

#include <QString>

#include <opencv2/core.hpp>

// Reads an image file unchanged, as cali-center does; an empty matrix and
// cali-center's own message when it cannot.
cv::Mat readFrame(const QString& path, QString& error);

#pragma once

#include <QByteArray>
#include <QString>

#include <opencv2/core.hpp>

namespace calicenter {

// Reading the files a run starts from. Each answers false with `error` set to
// one line that names the file and the cause; none prints anything. Safe to
// call from several threads at once.

// Why `path` cannot be read as a file, or nothing: "no such file", "it is a
// folder, not a file", or the cause the system gives for not reaching it
// ("permission denied" under a folder the user cannot enter).
QString unreadableFileReason(const QString& path);

// The whole file. The cause says whether it is missing, a folder or unreadable.
bool readInputFile(const QString& path, QByteArray& bytes, QString& error);

// A frame, decoded by OpenCV unchanged (grey, colour, alpha and 16-bit frames
// as stored). A file OpenCV cannot decode is told apart from one whose format
// OpenCV knows but whose data is damaged or truncated (a JPEG that stops
// short too, which OpenCV would fill with grey), and from one larger than
// OpenCV's pixel limit (OPENCV_IO_MAX_IMAGE_PIXELS).
bool readFrame(const QString& path, cv::Mat& frame, QString& error);

}  // namespace calicenter

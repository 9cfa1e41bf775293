#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace calicenter {

// What each file format keeps of what is written to it, as the written files
// read back (the read-back tests hold every row to it). A format not listed,
// or one that would change depth or channels, is refused before a run rather
// than converted.

// Pictures are written by Qt's image writers. The overlay is 8-bit colour.
struct PictureFormat {
    const char* suffix;
    bool lossy;
};
const std::vector<PictureFormat>& pictureFormats();

// Matrices (the template, a saved frame) are written by OpenCV's encoders.
// Bit d of a mask is set when a matrix of depth d (CV_8U ... CV_64F) reads
// back with that depth and its channels.
struct MatrixFormat {
    const char* suffix;
    unsigned greyDepths;    // one channel
    unsigned colourDepths;  // three channels
    bool lossy;
};
const std::vector<MatrixFormat>& matrixFormats();

// "8-bit", "16-bit", "32-bit float", ...
QString depthName(int depth);

// The file name's extension, lower case, without the dot.
QString formatSuffix(const QString& path);

// Each answers an empty text when the format holds it, or else one sentence
// that says why not and which extensions would do.
QString pictureFormatProblem(const QString& path);
QString matrixFormatProblem(const QString& path, int depth, int channels);

}  // namespace calicenter

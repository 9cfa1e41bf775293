#pragma once

#include "measure/lens_model.h"

#include <QString>

#include <optional>

namespace calicenter {

// A lens calibration as OpenCV's calibration writes it with cv::FileStorage
// (YAML or XML): camera_matrix (3 x 3), distortion_coefficients (4, 5, 8, 12
// or 14 of them) and, when present, image_width and image_height. Nothing,
// with `error` set to one line naming the file and the cause, when the file
// is not such a calibration or its lens is degenerate (measure::lensProblem).
std::optional<measure::Lens> readLensFile(const QString& path, QString& error);

}  // namespace calicenter

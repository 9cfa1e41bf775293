// A host that links calicenter::contract and nothing else, and reads the
// outputs as their types: "image" is a QImage, which is Qt Gui's, so the
// contract must bring Qt Gui's headers and library as well as Qt Core's and
// OpenCV core's.

#include <calicenter/calicenter.h>
#include <calicenter/metatypes.h>

#include <QImage>
#include <QPointF>
#include <QVariant>

#include <cstdio>

int main() {
    const QVariant image(QImage(64, 48, QImage::Format_RGB888));
    const QVariant centerRoi = QVariant::fromValue(cv::Mat(20, 20, CV_8UC1, cv::Scalar(128)));
    const QVariant center = QVariant::fromValue(QPointF(32.5, 24.25));
    const QImage picture = image.value<QImage>();
    const cv::Mat templ = centerRoi.value<cv::Mat>();
    std::printf("image %d x %d, centerRoi %d x %d, center (%g, %g)\n", picture.width(), picture.height(),
                templ.cols, templ.rows, center.toPointF().x(), center.toPointF().y());
    return picture.width() == 64 && templ.rows == 20 ? 0 : 1;
}

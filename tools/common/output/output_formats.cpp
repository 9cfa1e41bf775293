/*
 * Decides from a file name's extension whether a picture or a matrix can be written with its depth
 * and channels kept, and words the refusal when it cannot. Two constant tables say what each
 * format keeps; at each call they are narrowed to the formats that the Qt or OpenCV in use has a
 * writer for. Both problem functions walk their table to the end, gathering the usable extensions
 * and noting whether the path's own is among them, so that a refusal offers only what this build
 * can write.
 */
#include "common/output/output_formats.h"

#include <QFileInfo>
#include <QImageWriter>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace calicenter {

namespace {

// OpenCV numbers its depths from 0, so each gets a bit of its own: CV_16U is 2 and gives 4.
constexpr unsigned bit(int depth) { return 1u << depth; }

constexpr unsigned k8 = bit(CV_8U);
constexpr unsigned k16 = bit(CV_16U);
constexpr unsigned k32F = bit(CV_32F);
// CV_16F is left out, so a half-float matrix matches no row and is refused for every extension.
constexpr unsigned kAllDepths =
    bit(CV_8U) | bit(CV_8S) | bit(CV_16U) | bit(CV_16S) | bit(CV_32S) | bit(CV_32F) | bit(CV_64F);

// Refused although a writer exists: cur and ico add alpha and stop at 256
// pixels a side; pbm and xbm keep one bit, pgm grey, xpm a palette.
const std::vector<PictureFormat> kPictureFormats = {
    {"bmp", false}, {"jpeg", true}, {"jpg", true}, {"png", false}, {"ppm", false},
};

// Refused although OpenCV has an encoder: pbm keeps one bit; hdr and pic turn
// everything into float colour; webp turns grey into colour; jp2 fails to
// encode with this OpenCV; sr and ras do not read back grey as written.
const std::vector<MatrixFormat> kMatrixFormats = {
    {"bmp", k8, k8, false},
    {"dib", k8, k8, false},
    {"exr", k32F, k32F, false},
    {"jpe", k8, k8, true},
    {"jpeg", k8, k8, true},
    {"jpg", k8, k8, true},
    {"pfm", k32F, k32F, false},
    {"pgm", k8 | k16, 0, false},
    {"png", k8 | k16, k8 | k16, false},
    {"pnm", k8 | k16, k8 | k16, false},
    {"ppm", 0, k8 | k16, false},
    {"ras", 0, k8, false},
    {"sr", 0, k8, false},
    {"tif", kAllDepths, k8 | k16, false},
    {"tiff", kAllDepths, k8 | k16, false},
    {"webp", 0, k8, false},
};

bool qtWrites(const QString& suffix) { return QImageWriter::supportedImageFormats().contains(suffix.toLatin1()); }

// OpenCV picks an encoder from the extension of a file name, so the bare suffix needs its dot
// back.
bool openCvWrites(const QString& suffix) { return cv::haveImageWriter("." + suffix.toStdString()); }

QString extensionList(const QStringList& suffixes) {
    if (suffixes.isEmpty()) {
        return QStringLiteral("no format");
    }
    // The separator carries the dot of every suffix but the first: bmp and png become ".bmp,
    // .png".
    return QLatin1Char('.') + suffixes.join(QStringLiteral(", ."));
}

// Any count other than 1 or 3 gives an empty mask, so two- or four-channel matrices fit no row.
unsigned depthsFor(const MatrixFormat& format, int channels) {
    return channels == 1 ? format.greyDepths : channels == 3 ? format.colourDepths : 0u;
}

QString kindOfMatrix(int depth, int channels) {
    return QStringLiteral("%1 %2").arg(depthName(depth), channels == 1 ? QStringLiteral("grey")
                                                                       : QStringLiteral("colour"));
}

}  // namespace

const std::vector<PictureFormat>& pictureFormats() { return kPictureFormats; }

const std::vector<MatrixFormat>& matrixFormats() { return kMatrixFormats; }

QString depthName(int depth) {
    switch (depth) {
    case CV_8U: return QStringLiteral("8-bit");
    case CV_8S: return QStringLiteral("signed 8-bit");
    case CV_16U: return QStringLiteral("16-bit");
    case CV_16S: return QStringLiteral("signed 16-bit");
    case CV_32S: return QStringLiteral("32-bit integer");
    case CV_32F: return QStringLiteral("32-bit float");
    case CV_64F: return QStringLiteral("64-bit float");
    default: return QStringLiteral("16-bit float");
    }
}

// Only what follows the last dot counts: "a.tar.PNG" gives "png", "shot" gives an empty text.
QString formatSuffix(const QString& path) { return QFileInfo(path).suffix().toLower(); }

QString pictureFormatProblem(const QString& path) {
    const QString suffix = formatSuffix(path);
    QStringList usable;
    bool listed = false;
    for (const PictureFormat& format : kPictureFormats) {
        if (qtWrites(QLatin1String(format.suffix))) {
            usable << QLatin1String(format.suffix);
            listed = listed || suffix == QLatin1String(format.suffix);
        }
    }
    if (listed) {
        return QString();
    }
    const QString alternatives =
        QStringLiteral("the overlay, 8-bit colour, can be written as %1").arg(extensionList(usable));
    if (suffix.isEmpty()) {
        return QStringLiteral("the name has no extension to choose a format by; %1").arg(alternatives);
    }
    // The suffix failed the table above, so a Qt writer found here means a format left out on
    // purpose, such as ico; that case falls through to the last message.
    if (!qtWrites(suffix)) {
        return QStringLiteral("there is no picture writer for .%1; %2").arg(suffix, alternatives);
    }
    return QStringLiteral(".%1 does not hold 8-bit colour as it is; %2").arg(suffix, alternatives);
}

QString matrixFormatProblem(const QString& path, int depth, int channels) {
    const QString suffix = formatSuffix(path);
    QStringList usable;
    bool holds = false;
    bool known = false;
    for (const MatrixFormat& format : kMatrixFormats) {
        const QLatin1String name(format.suffix);
        // A row without an encoder in this OpenCV is neither offered as an alternative nor marked
        // known, so its suffix ends in the "no OpenCV writer" message.
        if (!openCvWrites(name)) {
            continue;
        }
        known = known || suffix == name;
        // For 16-bit grey, bit(CV_16U) is 4: png's grey mask 1 | 4 = 5 shares it and holds the
        // matrix, while jpg's mask 1 does not, so jpg is known but not usable.
        if (depthsFor(format, channels) & bit(depth)) {
            usable << name;
            holds = holds || suffix == name;
        }
    }
    if (holds) {
        return QString();
    }
    const QString what = kindOfMatrix(depth, channels);
    const QString alternatives = QStringLiteral("%1 can be written as %2").arg(what, extensionList(usable));
    if (suffix.isEmpty()) {
        return QStringLiteral("the name has no extension to choose a format by; %1").arg(alternatives);
    }
    // A suffix outside the table may still have an encoder, as hdr can; asking OpenCV keeps the
    // message from denying a writer that exists. The empty suffix has already returned.
    if (!known && !openCvWrites(suffix)) {
        return QStringLiteral("there is no OpenCV writer for .%1; %2").arg(suffix, alternatives);
    }
    return QStringLiteral(".%1 cannot hold %2 pixels as they are; %3").arg(suffix, what, alternatives);
}

}  // namespace calicenter

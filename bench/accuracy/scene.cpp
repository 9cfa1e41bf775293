#include "scene.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Antiderivative of sqrt(r^2 - x^2), the upper half of a circle at the origin.
double halfCircleIntegral(double x, double r) {
    const double u = std::clamp(x / r, -1.0, 1.0);
    return 0.5 * (x * std::sqrt(std::max(0.0, r * r - x * x)) + r * r * std::asin(u));
}

// Area of [x0, x1] x [y0, y1] inside the circle of radius r at the origin.
// Between the breakpoints (where the circle crosses y0 or y1, and +-r) the
// clipped chord is either a constant or the circle itself, so each piece
// integrates exactly.
double rectangleDiskArea(double x0, double x1, double y0, double y1, double r) {
    double cuts[8];
    int n = 0;
    cuts[n++] = x0;
    cuts[n++] = x1;
    for (double y : {y0, y1}) {
        if (std::abs(y) < r) {
            const double s = std::sqrt(r * r - y * y);
            cuts[n++] = -s;
            cuts[n++] = s;
        }
    }
    cuts[n++] = -r;
    cuts[n++] = r;
    for (int k = 1; k < n; ++k) {  // at most eight: an insertion sort
        for (int m = k; m > 0 && cuts[m] < cuts[m - 1]; --m) {
            std::swap(cuts[m], cuts[m - 1]);
        }
    }

    double area = 0.0;
    for (int k = 0; k + 1 < n; ++k) {
        const double a = std::max(cuts[k], x0);
        const double b = std::min(cuts[k + 1], x1);
        if (b <= a) {
            continue;
        }
        const double m = 0.5 * (a + b);
        if (std::abs(m) >= r) {
            continue;
        }
        const double h = std::sqrt(r * r - m * m);
        const double top = std::min(y1, h);
        const double bottom = std::max(y0, -h);
        if (top <= bottom) {
            continue;
        }
        const double circle = halfCircleIntegral(b, r) - halfCircleIntegral(a, r);
        const double upper = h < y1 ? circle : y1 * (b - a);
        const double lower = -h > y0 ? -circle : y0 * (b - a);
        area += upper - lower;
    }
    return std::clamp(area, 0.0, (x1 - x0) * (y1 - y0));
}

constexpr double kHalfDiagonal = 0.70710678118654757;

// The brightest level 8- and 16-bit frames hold, in grey levels (16-bit
// frames are the levels times 257).
constexpr double kFrameTop = 255.0;

// BGR weights of a warm tint whose grey (0.114 B + 0.587 G + 0.299 R) is the grey.
constexpr double kTintB = 0.85, kTintR = 1.08;
constexpr double kTintG = (1.0 - 0.114 * kTintB - 0.299 * kTintR) / 0.587;
// Each channel's share of the grey: its grey weight times its tint.
constexpr double kShare[3] = {0.114 * kTintB, 0.587 * kTintG, 0.299 * kTintR};
// The channels' magnification under lateral colour, in units of it: blue, green, red.
constexpr double kLateral[3] = {-1.0, 0.0, 1.0};

// Edge pixels through a lens are cut into this many sub-squares a side, each
// covered exactly where its centre falls in the ideal image: across a
// quarter pixel the lens is a translation to within a thousandth of a pixel.
constexpr int kLensSub = 4;

// cv::RNG's next state is a multiply-with-carry step of the last, so seeds
// taken from another cv::RNG (or counted 1, 2, 3) would give noise that
// follows the numbers drawn beside it. SplitMix64's finaliser scatters them.
std::uint64_t mixedSeed(std::uint64_t seed) {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z ? z : 1;
}

// Paints coverage * level over what is there, pixel by pixel, for the pixels
// within reach of the centre.
template <typename Coverage>
void compositeRound(cv::Mat& canvas, double cx, double cy, double reach, double level, Coverage coverage) {
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - reach - 1)));
    const int y1 = std::min(canvas.rows - 1, static_cast<int>(std::ceil(cy + reach + 1)));
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - reach - 1)));
    const int x1 = std::min(canvas.cols - 1, static_cast<int>(std::ceil(cx + reach + 1)));
    for (int j = y0; j <= y1; ++j) {
        float* row = canvas.ptr<float>(j);
        for (int i = x0; i <= x1; ++i) {
            const double c = coverage(i, j);
            if (c > 0.0) {
                row[i] = static_cast<float>(row[i] * (1.0 - c) + level * c);
            }
        }
    }
}

double diskCoverageFast(double cx, double cy, double r, int i, int j) {
    if (r <= 0.0) {
        return 0.0;
    }
    // A pixel lies wholly inside or outside unless the edge passes within
    // half its diagonal of its centre; squared distances spare a root.
    const double dx = i - cx, dy = j - cy, d2 = dx * dx + dy * dy;
    const double inner = r - kHalfDiagonal, outer = r + kHalfDiagonal;
    if (inner > 0.0 && d2 <= inner * inner) {
        return 1.0;
    }
    if (d2 >= outer * outer) {
        return 0.0;
    }
    return diskPixelCoverage(cx, cy, r, i, j);
}

// The signed area of the triangle (0, a, b) inside the unit disk: the segment
// ab cut where it crosses the circle, each piece inside adding its triangle
// and each outside its circular sector.
double triangleInUnitDisk(cv::Point2d a, cv::Point2d b) {
    const cv::Point2d d = b - a;
    const double A = d.dot(d), B = 2.0 * a.dot(d), C = a.dot(a) - 1.0;
    double cuts[4] = {0.0, 0.0, 0.0, 1.0};
    int n = 1;
    const double disc = B * B - 4.0 * A * C;
    if (A > 0.0 && disc > 0.0) {
        const double root = std::sqrt(disc);
        for (double t : {(-B - root) / (2.0 * A), (-B + root) / (2.0 * A)}) {
            if (t > 0.0 && t < 1.0) {
                cuts[n++] = t;
            }
        }
    }
    cuts[n++] = 1.0;
    double area = 0.0;
    for (int k = 0; k + 1 < n; ++k) {
        const cv::Point2d p = a + cuts[k] * d, q = a + cuts[k + 1] * d;
        const cv::Point2d mid = 0.5 * (p + q);
        const double cross = p.x * q.y - p.y * q.x;
        if (mid.dot(mid) <= 1.0) {
            area += 0.5 * cross;
        } else {
            area += 0.5 * std::atan2(cross, p.dot(q));
        }
    }
    return area;
}

// The fraction of pixel (i, j) inside the ellipse of semi-axes a (along
// angle) and b centred at (cx, cy); exact: the pixel mapped into the frame
// where the ellipse is the unit disk is a parallelogram, whose area inside
// the disk, times a b, is the pixel's covered area.
double ellipseCoverage(double cx, double cy, double a, double b, double angle, int i, int j) {
    if (a <= 0.0 || b <= 0.0) {
        return 0.0;
    }
    const double c = std::cos(angle), s = std::sin(angle);
    auto normalised = [&](double x, double y) {
        const double dx = x - cx, dy = y - cy;
        return cv::Point2d((c * dx + s * dy) / a, (-s * dx + c * dy) / b);
    };
    const cv::Point2d centre = normalised(i, j);
    const double reach = kHalfDiagonal / std::min(a, b);
    const double rho = std::sqrt(centre.dot(centre));
    if (rho + reach <= 1.0) {
        return 1.0;
    }
    if (rho - reach >= 1.0) {
        return 0.0;
    }
    const cv::Point2d corners[4] = {normalised(i - 0.5, j - 0.5), normalised(i + 0.5, j - 0.5),
                                    normalised(i + 0.5, j + 0.5), normalised(i - 0.5, j + 0.5)};
    double area = 0.0;
    for (int k = 0; k < 4; ++k) {
        area += triangleInUnitDisk(corners[k], corners[(k + 1) % 4]);
    }
    return std::clamp(std::abs(area) * a * b, 0.0, 1.0);
}

void paintCircle(cv::Mat& canvas, const SceneCircle& circle, double offset) {
    const double cx = circle.x + offset, cy = circle.y + offset;
    if (circle.axisRatio != 1.0) {
        const double q = circle.axisRatio, angle = circle.axisAngle;
        const double outer = circle.radius + 0.5 * circle.ringWidth;
        const double inner = circle.radius - 0.5 * circle.ringWidth;
        compositeRound(canvas, cx, cy, std::max(outer, outer * q), circle.level, [&](int i, int j) {
            const double full = ellipseCoverage(cx, cy, outer, outer * q, angle, i, j);
            return circle.ringWidth > 0.0 ? full - ellipseCoverage(cx, cy, inner, inner * q, angle, i, j) : full;
        });
        return;
    }
    if (circle.ringWidth > 0.0) {
        const double outer = circle.radius + 0.5 * circle.ringWidth;
        const double inner = circle.radius - 0.5 * circle.ringWidth;
        compositeRound(canvas, cx, cy, outer, circle.level, [&](int i, int j) {
            return diskCoverageFast(cx, cy, outer, i, j) - diskCoverageFast(cx, cy, inner, i, j);
        });
    } else {
        compositeRound(canvas, cx, cy, circle.radius, circle.level,
                       [&](int i, int j) { return diskCoverageFast(cx, cy, circle.radius, i, j); });
    }
}

bool hasLens(const SceneRecipe& r) { return !r.distortion.empty(); }

std::vector<cv::Point2d> undistorted(const SceneRecipe& r, const std::vector<cv::Point2d>& frame) {
    std::vector<cv::Point2d> ideal;
    if (frame.empty()) {
        return ideal;
    }
    const cv::Mat k(r.cameraMatrix);
    cv::undistortPoints(frame, ideal, k, r.distortion, cv::noArray(), k,
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 60, 1e-11));
    return ideal;
}

// The circle's coverage of each frame pixel as the lens shows it. offset:
// where frame pixel (0, 0) sits on the canvas.
void paintThroughLens(cv::Mat& canvas, const SceneRecipe& r, double offset) {
    const SceneCircle& c = r.circle;
    const double outer = c.radius + 0.5 * std::max(c.ringWidth, 0.0);
    const double inner = c.ringWidth > 0.0 ? c.radius - 0.5 * c.ringWidth : 0.0;
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    for (int k = 0; k < 256; ++k) {
        const double a = 2.0 * 3.14159265358979323846 * k / 256;
        const cv::Point2d p = throughLens(r, {c.x + outer * std::cos(a), c.y + outer * std::sin(a)});
        lo[0] = std::min(lo[0], p.x);
        lo[1] = std::min(lo[1], p.y);
        hi[0] = std::max(hi[0], p.x);
        hi[1] = std::max(hi[1], p.y);
    }
    const int pad = static_cast<int>(offset);
    const int x0 = std::max(-pad, static_cast<int>(std::floor(lo[0])) - 3);
    const int y0 = std::max(-pad, static_cast<int>(std::floor(lo[1])) - 3);
    const int x1 = std::min(canvas.cols - 1 - pad, static_cast<int>(std::ceil(hi[0])) + 3);
    const int y1 = std::min(canvas.rows - 1 - pad, static_cast<int>(std::ceil(hi[1])) + 3);
    if (x1 < x0 || y1 < y0) {
        return;
    }
    std::vector<cv::Point2d> centres;
    for (int j = y0; j <= y1; ++j) {
        for (int i = x0; i <= x1; ++i) {
            centres.emplace_back(i, j);
        }
    }
    const std::vector<cv::Point2d> ideal = undistorted(r, centres);
    // An ellipse is a circle of its major semi-axis once its minor axis is
    // stretched by 1 / axisRatio: distances are taken there.
    const bool round = c.axisRatio == 1.0;
    const double cosA = std::cos(c.axisAngle), sinA = std::sin(c.axisAngle);
    auto reach = [&](cv::Point2d p) {
        const double x = p.x - c.x, y = p.y - c.y;
        return round ? std::hypot(x, y) : std::hypot(cosA * x + sinA * y, (-sinA * x + cosA * y) / c.axisRatio);
    };
    auto covered = [&](cv::Point2d p, double side) {
        if (!round) {
            const double d = reach(p);
            return d < outer && d > inner ? 1.0 : 0.0;
        }
        const double half = 0.5 * side, x = p.x - c.x, y = p.y - c.y;
        double area = rectangleDiskArea(x - half, x + half, y - half, y + half, outer);
        if (inner > 0.0) {
            area -= rectangleDiskArea(x - half, x + half, y - half, y + half, inner);
        }
        return area / (side * side);
    };
    const double near = round ? 1.5 : 1.5 / std::min(c.axisRatio, 1.0);
    // Points, not areas, cover an ellipse's pixels: more of them.
    const int sub = round ? kLensSub : 4 * kLensSub;
    std::vector<size_t> edge;
    std::vector<cv::Point2d> subCentres;
    std::vector<double> coverage(centres.size(), 0.0);
    for (size_t n = 0; n < centres.size(); ++n) {
        const double d = reach(ideal[n]);
        const bool nearEdge = std::abs(d - outer) < near || (inner > 0.0 && std::abs(d - inner) < near);
        if (!nearEdge) {
            coverage[n] = d < outer && d > inner ? 1.0 : 0.0;
            continue;
        }
        edge.push_back(n);
        for (int b = 0; b < sub; ++b) {
            for (int a = 0; a < sub; ++a) {
                subCentres.emplace_back(centres[n].x - 0.5 + (a + 0.5) / sub,
                                        centres[n].y - 0.5 + (b + 0.5) / sub);
            }
        }
    }
    const std::vector<cv::Point2d> subIdeal = undistorted(r, subCentres);
    for (size_t e = 0; e < edge.size(); ++e) {
        double sum = 0.0;
        for (int k = 0; k < sub * sub; ++k) {
            sum += covered(subIdeal[e * sub * sub + k], 1.0 / sub);
        }
        coverage[edge[e]] = sum / (sub * sub);
    }
    for (size_t n = 0; n < centres.size(); ++n) {
        if (coverage[n] > 0.0) {
            float& v = canvas.at<float>(static_cast<int>(centres[n].y) + pad, static_cast<int>(centres[n].x) + pad);
            v = static_cast<float>(v * (1.0 - coverage[n]) + c.level * coverage[n]);
        }
    }
}

cv::Point2d lateralCentreOf(const SceneRecipe& r) {
    return std::isfinite(r.lateralCentre.x) && std::isfinite(r.lateralCentre.y)
               ? r.lateralCentre
               : cv::Point2d(0.5 * (r.size.width - 1), 0.5 * (r.size.height - 1));
}

// The recipe with its circle as one colour channel sees it under lateral colour.
SceneRecipe channelScene(const SceneRecipe& r, int channel) {
    SceneRecipe one = r;
    const double m = 1.0 + kLateral[channel] * r.lateralColour;
    const cv::Point2d mid = lateralCentreOf(r);
    one.circle.x = mid.x + (r.circle.x - mid.x) * m;
    one.circle.y = mid.y + (r.circle.y - mid.y) * m;
    one.circle.radius *= m;
    one.circle.ringWidth *= m;
    one.lateralColour = 0.0;
    return one;
}

bool hasLateralColour(const SceneRecipe& r) { return r.lateralColour != 0.0 && r.channels >= 3; }

// Lines are occluders and clutter, not measured: 16 x 16 supersampling of
// the pixels near the band is exact enough.
void paintLine(cv::Mat& canvas, const SceneLine& line, double offset) {
    const cv::Point2d a = line.a + cv::Point2d(offset, offset);
    const cv::Point2d b = line.b + cv::Point2d(offset, offset);
    const cv::Point2d d = b - a;
    const double length = std::hypot(d.x, d.y);
    if (length <= 0.0 || line.width <= 0.0) {
        return;
    }
    const cv::Point2d u = d / length;
    const double half = 0.5 * line.width;
    auto inside = [&](double x, double y) {
        const double along = (x - a.x) * u.x + (y - a.y) * u.y;
        const double across = -(x - a.x) * u.y + (y - a.y) * u.x;
        return along >= 0.0 && along <= length && std::abs(across) <= half;
    };
    const double reach = half + 1.0;
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - reach)));
    const int y1 = std::min(canvas.rows - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + reach)));
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - reach)));
    const int x1 = std::min(canvas.cols - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + reach)));
    constexpr int kSub = 16;
    for (int j = y0; j <= y1; ++j) {
        float* row = canvas.ptr<float>(j);
        for (int i = x0; i <= x1; ++i) {
            const double along = (i - a.x) * u.x + (j - a.y) * u.y;
            const double across = -(i - a.x) * u.y + (j - a.y) * u.x;
            if (along < -kHalfDiagonal || along > length + kHalfDiagonal || std::abs(across) > half + kHalfDiagonal) {
                continue;
            }
            if (along >= kHalfDiagonal && along <= length - kHalfDiagonal && std::abs(across) <= half - kHalfDiagonal) {
                row[i] = static_cast<float>(line.level);
                continue;
            }
            int hits = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    hits += inside(i - 0.5 + (sx + 0.5) / kSub, j - 0.5 + (sy + 0.5) / kSub);
                }
            }
            const double c = hits / double(kSub * kSub);
            if (c > 0.0) {
                row[i] = static_cast<float>(row[i] * (1.0 - c) + line.level * c);
            }
        }
    }
}

cv::Mat expectedGrey(const SceneRecipe& recipe);

// The scene on a grid finer by the recipe's factor: each pixel the mean of
// its sub-pixels, as a sensor integrates what the lens blurred.
cv::Mat expectedGreyFiner(const SceneRecipe& recipe) {
    const int f = recipe.supersample;
    const auto finer = [f](cv::Point2d p) { return cv::Point2d((p.x + 0.5) * f - 0.5, (p.y + 0.5) * f - 0.5); };
    const auto finerCircle = [&](SceneCircle c) {
        const cv::Point2d centre = finer({c.x, c.y});
        c.x = centre.x;
        c.y = centre.y;
        c.radius *= f;
        c.ringWidth *= f;
        return c;
    };
    SceneRecipe fine = recipe;
    fine.supersample = 1;
    fine.size = cv::Size(recipe.size.width * f, recipe.size.height * f);
    fine.circle = finerCircle(recipe.circle);
    for (SceneCircle& c : fine.clutter) {
        c = finerCircle(c);
    }
    for (SceneLine& line : fine.lines) {
        line.a = finer(line.a);
        line.b = finer(line.b);
        line.width *= f;
    }
    fine.blurSigma *= f;
    fine.light = recipe.light / f;
    fine.lightOrigin = finer(recipe.lightOrigin);
    // Linear, so the sub-pixels' mean is its value at the pixel's centre.
    fine.gradient = recipe.gradient / f;
    cv::Mat grey;
    cv::resize(expectedGrey(fine), grey, recipe.size, 0.0, 0.0, cv::INTER_AREA);
    return grey;
}

// The noiseless grey frame: painted on a canvas wider than the frame by the
// blur's reach, so that a circle leaving the frame is blurred as a camera
// would see it, then cropped.
cv::Mat expectedGrey(const SceneRecipe& recipe) {
    if (recipe.supersample > 1 && !hasLens(recipe)) {
        return expectedGreyFiner(recipe);
    }
    const int pad = recipe.blurSigma > 0.0 ? static_cast<int>(std::ceil(4.0 * recipe.blurSigma)) + 1 : 0;
    cv::Mat canvas(recipe.size.height + 2 * pad, recipe.size.width + 2 * pad, CV_32F, cv::Scalar(recipe.background));
    if (hasLens(recipe)) {
        paintThroughLens(canvas, recipe, pad);
    } else {
        paintCircle(canvas, recipe.circle, pad);
    }
    for (const SceneCircle& other : recipe.clutter) {
        paintCircle(canvas, other, pad);
    }
    for (const SceneLine& line : recipe.lines) {
        paintLine(canvas, line, pad);
    }
    if (recipe.light[0] != 0.0 || recipe.light[1] != 0.0) {
        for (int j = 0; j < canvas.rows; ++j) {
            float* row = canvas.ptr<float>(j);
            const double dy = j - pad - recipe.lightOrigin.y;
            for (int i = 0; i < canvas.cols; ++i) {
                const double dx = i - pad - recipe.lightOrigin.x;
                row[i] = static_cast<float>(row[i] * (1.0 + recipe.light[0] * dx + recipe.light[1] * dy));
            }
        }
    }
    if (recipe.blurSigma > 0.0) {
        const int k = 2 * (pad - 1) + 1;
        cv::GaussianBlur(canvas, canvas, cv::Size(k, k), recipe.blurSigma, recipe.blurSigma, cv::BORDER_REPLICATE);
    }
    cv::Mat grey = canvas(cv::Rect(pad, pad, recipe.size.width, recipe.size.height)).clone();
    if (recipe.gradient[0] != 0.0 || recipe.gradient[1] != 0.0) {
        const double mx = 0.5 * (recipe.size.width - 1), my = 0.5 * (recipe.size.height - 1);
        for (int j = 0; j < grey.rows; ++j) {
            float* row = grey.ptr<float>(j);
            for (int i = 0; i < grey.cols; ++i) {
                row[i] += static_cast<float>(recipe.gradient[0] * (i - mx) + recipe.gradient[1] * (j - my));
            }
        }
    }
    return grey;
}

}  // namespace

double diskPixelCoverage(double cx, double cy, double r, double px, double py) {
    if (!(r > 0.0)) {
        return 0.0;
    }
    const double x = px - cx, y = py - cy;
    return rectangleDiskArea(x - 0.5, x + 0.5, y - 0.5, y + 0.5, r);
}

SceneRecipe cropScene(const SceneRecipe& scene, const cv::Rect& box) {
    SceneRecipe window = scene;
    window.size = box.size();
    const cv::Point2d shift(box.x, box.y);
    // The gradient is zero at the frame's centre and is added to every
    // level: the window's own centre keeps the levels where they were.
    const cv::Point2d was(0.5 * (scene.size.width - 1), 0.5 * (scene.size.height - 1));
    const cv::Point2d now = shift + cv::Point2d(0.5 * (box.width - 1), 0.5 * (box.height - 1));
    const double offset = scene.gradient[0] * (now.x - was.x) + scene.gradient[1] * (now.y - was.y);
    auto move = [&](SceneCircle& circle) {
        circle.x -= shift.x;
        circle.y -= shift.y;
        circle.level += offset;
    };
    move(window.circle);
    for (SceneCircle& other : window.clutter) {
        move(other);
    }
    for (SceneLine& line : window.lines) {
        line.a -= shift;
        line.b -= shift;
        line.level += offset;
    }
    window.background += offset;
    window.lightOrigin -= shift;
    window.lateralCentre = lateralCentreOf(scene) - shift;
    window.cameraMatrix(0, 2) -= shift.x;
    window.cameraMatrix(1, 2) -= shift.y;
    return window;
}

cv::Point2d throughLens(const SceneRecipe& recipe, cv::Point2d ideal) {
    if (!hasLens(recipe)) {
        return ideal;
    }
    const cv::Matx33d& k = recipe.cameraMatrix;
    const std::vector<cv::Point3d> ray{{(ideal.x - k(0, 2)) / k(0, 0), (ideal.y - k(1, 2)) / k(1, 1), 1.0}};
    std::vector<cv::Point2d> frame;
    cv::projectPoints(ray, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cv::Mat(k), recipe.distortion, frame);
    return frame.front();
}

SceneCircle shownCircle(const SceneRecipe& recipe) {
    SceneCircle shown = recipe.circle;
    if (hasLateralColour(recipe)) {
        shown.x = shown.y = shown.radius = shown.ringWidth = 0.0;
        for (int channel = 0; channel < 3; ++channel) {
            const SceneCircle c = channelScene(recipe, channel).circle;
            shown.x += kShare[channel] * c.x;
            shown.y += kShare[channel] * c.y;
            shown.radius += kShare[channel] * c.radius;
            shown.ringWidth += kShare[channel] * c.ringWidth;
        }
    }
    const cv::Point2d centre = throughLens(recipe, {shown.x, shown.y});
    shown.x = centre.x;
    shown.y = centre.y;
    return shown;
}

cv::Mat renderSceneExpected(const SceneRecipe& recipe) {
    if (!hasLateralColour(recipe)) {
        return expectedGrey(recipe);
    }
    cv::Mat grey(recipe.size, CV_32F, cv::Scalar(0.0));
    for (int channel = 0; channel < 3; ++channel) {
        cv::scaleAdd(expectedGrey(channelScene(recipe, channel)), kShare[channel], grey, grey);
    }
    return grey;
}

void clipExpected(const SceneRecipe& recipe, const cv::Mat& expected, cv::Mat& clipped, cv::Mat& slope) {
    expected.convertTo(clipped, CV_64F);
    slope = cv::Mat(expected.size(), CV_64F, cv::Scalar(1.0));
    if (recipe.depth == CV_32F) {
        return;
    }
    const double tints[3] = {kTintB, kTintG, kTintR};
    const int channels = recipe.channels == 1 ? 1 : 3;
    for (int j = 0; j < clipped.rows; ++j) {
        double* level = clipped.ptr<double>(j);
        double* rate = slope.ptr<double>(j);
        for (int i = 0; i < clipped.cols; ++i) {
            const double v = level[i];
            if (channels == 1) {
                level[i] = std::clamp(v, 0.0, kFrameTop);
                rate[i] = v > 0.0 && v < kFrameTop ? 1.0 : 0.0;
                continue;
            }
            level[i] = rate[i] = 0.0;
            for (int c = 0; c < 3; ++c) {
                const double channel = tints[c] * v;
                level[i] += kShare[c] / tints[c] * std::clamp(channel, 0.0, kFrameTop);
                rate[i] += channel > 0.0 && channel < kFrameTop ? kShare[c] : 0.0;
            }
        }
    }
}

cv::Mat renderScene(const SceneRecipe& recipe) {
    const bool lateral = hasLateralColour(recipe);
    cv::Mat grey = lateral ? cv::Mat() : expectedGrey(recipe);
    cv::Mat noise;
    if (recipe.noiseSigma > 0.0) {
        noise.create(recipe.size, CV_32F);
        cv::RNG rng(mixedSeed(recipe.seed));
        rng.fill(noise, cv::RNG::NORMAL, 0.0, recipe.noiseSigma);
        if (!lateral) {
            grey += noise;
        }
    }

    cv::Mat frame;
    if (recipe.channels == 1) {
        frame = grey;
    } else {
        // One noise for the three channels, as the grey frame has it.
        cv::Mat channelGrey[3];
        for (int channel = 0; channel < 3; ++channel) {
            channelGrey[channel] = lateral ? expectedGrey(channelScene(recipe, channel)) : grey;
            if (lateral && !noise.empty()) {
                channelGrey[channel] += noise;
            }
        }
        std::vector<cv::Mat> planes{channelGrey[0] * kTintB, channelGrey[1] * kTintG, channelGrey[2] * kTintR};
        if (recipe.channels == 4) {
            planes.push_back(cv::Mat(recipe.size, CV_32F, cv::Scalar(255.0)));
        }
        cv::merge(planes, frame);
    }

    if (recipe.depth == CV_32F) {
        return frame;
    }
    cv::Mat out;
    if (recipe.depth == CV_16U) {
        frame.convertTo(out, CV_16U, 257.0);
    } else {
        frame.convertTo(out, CV_8U);
    }
    return out;
}

/*
 * Builds the whole picture on one white canvas, in an order that matters because later strokes
 * cover earlier ones. The spread is worked out once from the raw centres; its means turn the
 * centres into deviations, which feed both the scatter and the two series below it. Each plot sets
 * up a Panel, the mapping from data to pixels, gets round tick positions for it, draws grid and
 * frame, and then lays its data on top. Curves, dots and ellipses go through fixed-point
 * coordinates so that they land between pixels, while text stays on whole ones.
 */
#include "common/batch/spread_plot.h"

#include "common/batch/batch_summary.h"
#include "common/batch/spread_stats.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace calicenter {

namespace {

// OpenCV scalars for an 8-bit colour picture run blue, green, red: (180, 119, 31) has its
// strongest part in blue.
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kInk(40, 40, 40);
const cv::Scalar kGrid(225, 225, 225);
const cv::Scalar kFrameLine(150, 150, 150);
const cv::Scalar kPoints(180, 119, 31);    // blue
const cv::Scalar kOneSigma(14, 127, 255);  // orange
const cv::Scalar kTwoSigma(40, 39, 214);   // red
const cv::Scalar kXSeries(180, 119, 31);
const cv::Scalar kYSeries(44, 160, 44);    // green

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kTextScale = 0.5;
constexpr double kTitleScale = 0.75;

// A rectangle of the picture holding a plot, and the data range it shows.
struct Panel {
    cv::Rect area;
    // Data values at the four edges of `area`, not pixels. `bottom` may be greater than `top`,
    // which makes the data grow downwards; the scatter uses this.
    double left, right, bottom, top;

    // Linear in both directions, without clipping: a value outside the range lands outside `area`.
    // `left` must differ from `right` and `top` from `bottom`, or this divides by zero, which is
    // why callers widen an empty range first.
    cv::Point2d at(double x, double y) const {
        return {area.x + (x - left) / (right - left) * area.width,
                area.y + (top - y) / (top - bottom) * area.height};
    }
};

// Anti-aliased drawing on a sub-pixel grid: coordinates carry 4 bits of fraction.
constexpr int kShift = 4;
// The 16 is 2 to the power kShift, so the two must change together: x = 10.25 becomes 164, which
// OpenCV reads back as 164 / 16.
cv::Point fixedPoint(const cv::Point2d& p) { return {cvRound(p.x * 16), cvRound(p.y * 16)}; }

// Only the end points are in sixteenths; `thickness` stays in whole pixels.
void stroke(cv::Mat& canvas, const cv::Point2d& a, const cv::Point2d& b, const cv::Scalar& colour, int thickness = 1) {
    cv::line(canvas, fixedPoint(a), fixedPoint(b), colour, thickness, cv::LINE_AA, kShift);
}

enum class Align { Left, Centre, Right };

// `at` is a point on the baseline, and alignment moves it sideways only. A caller that wants text
// centred on a height has to shift y itself, as the tick labels do with their + 5.
void text(cv::Mat& canvas, const std::string& s, cv::Point at, Align align, double scale = kTextScale,
          const cv::Scalar& colour = kInk, int thickness = 1) {
    int baseline = 0;
    const cv::Size size = cv::getTextSize(s, kFont, scale, thickness, &baseline);
    if (align == Align::Centre) {
        at.x -= size.width / 2;
    } else if (align == Align::Right) {
        at.x -= size.width;
    }
    cv::putText(canvas, s, at, kFont, scale, colour, thickness, cv::LINE_AA);
}

// Text turned a quarter counter-clockwise, centred on `centre`: the label of
// a vertical axis.
void verticalText(cv::Mat& canvas, const std::string& s, cv::Point centre) {
    int baseline = 0;
    const cv::Size size = cv::getTextSize(s, kFont, kTextScale, 1, &baseline);
    // The text is drawn level on a strip of its own and then turned, as putText has no rotation.
    // The baseline's depth is added to the height so that descenders fit, with 2 pixels of margin
    // on every side. The strip is opaque: its white covers whatever lies beneath.
    cv::Mat strip(size.height + baseline + 4, size.width + 4, canvas.type(), kWhite);
    cv::putText(strip, s, {2, size.height + 2}, kFont, kTextScale, kInk, 1, cv::LINE_AA);
    cv::Mat turned;
    cv::rotate(strip, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    const cv::Rect place(centre.x - turned.cols / 2, centre.y - turned.rows / 2, turned.cols, turned.rows);
    // Clipped to the canvas, because taking a region that reaches outside a Mat throws.
    // Subtracting the strip's corner gives the matching part of the strip, so a label that is too
    // long is cut off at the edge.
    const cv::Rect inside = place & cv::Rect(0, 0, canvas.cols, canvas.rows);
    turned(inside - place.tl()).copyTo(canvas(inside));
}

std::string fixed(double value, int decimals) {
    // The limit is half of the last digit shown: with 2 decimals, -0.004 is below 0.005 and prints
    // as "0.00". NaN fails the comparison and is passed on as it is.
    if (std::abs(value) < 0.5 * std::pow(10.0, -decimals)) {
        value = 0.0;  // no "-0.00"
    }
    return QString::number(value, 'f', decimals).toStdString();
}

// For figures whose size is not known beforehand: with 3 digits, 0.01234 prints as "0.0123". NaN,
// which a standard deviation is when there is just one centre, prints as a dash.
std::string significant(double value, int digits) {
    if (std::isnan(value)) {
        return "-";
    }
    return QString::number(value, 'g', digits).toStdString();
}

// Half the side of the square the scatter shows: the farthest centre or the
// 2 sigma ellipse, with a little room.
double scatterExtent(const std::vector<cv::Point2d>& deviations, const SpreadEllipse& twoSigma) {
    double extent = 0.0;
    for (const cv::Point2d& d : deviations) {
        extent = std::max({extent, std::abs(d.x), std::abs(d.y)});
    }
    // With fewer than two centres the ellipse is NaN and must not reach the maximum.
    if (std::isfinite(twoSigma.major)) {
        extent = std::max(extent, twoSigma.major);
    }
    // A farthest value of 0.2 gives 0.23. When all centres coincide the extent is 0, and the small
    // fixed size keeps the panel's range from being empty.
    return extent > 0.0 ? 1.15 * extent : 0.001;
}

// Grid, ticks and tick labels; `xLabels` false leaves the x ticks unnumbered
// (a panel whose neighbour below carries the same axis).
void drawFrame(cv::Mat& canvas, const Panel& panel, const AxisTicks& xTicks, const AxisTicks& yTicks,
               bool xLabels = true) {
    // The grid goes down before any data and the frame's rectangle after the grid, so that the
    // border is not broken by the lighter lines. Tick marks stick out 5 pixels, and the labels sit
    // beyond them.
    for (double x : xTicks.values) {
        const cv::Point2d p = panel.at(x, panel.bottom);
        stroke(canvas, {p.x, double(panel.area.y)}, {p.x, double(panel.area.br().y)}, kGrid);
        stroke(canvas, {p.x, double(panel.area.br().y)}, {p.x, panel.area.br().y + 5.0}, kInk);
        if (xLabels) {
            text(canvas, fixed(x, xTicks.decimals), {cvRound(p.x), panel.area.br().y + 20}, Align::Centre);
        }
    }
    for (double y : yTicks.values) {
        const cv::Point2d p = panel.at(panel.left, y);
        stroke(canvas, {double(panel.area.x), p.y}, {double(panel.area.br().x), p.y}, kGrid);
        stroke(canvas, {panel.area.x - 5.0, p.y}, {double(panel.area.x), p.y}, kInk);
        text(canvas, fixed(y, yTicks.decimals), {panel.area.x - 8, cvRound(p.y) + 5}, Align::Right);
    }
    cv::rectangle(canvas, panel.area, kFrameLine, 1);
}

void drawEllipse(cv::Mat& canvas, const Panel& panel, const SpreadEllipse& e, const cv::Scalar& colour) {
    // A single centre has no ellipse (NaN), and coinciding centres have one of size zero; neither
    // is drawn.
    if (!std::isfinite(e.major) || e.major <= 0.0) {
        return;
    }
    // One scale serves both axes, which holds only for a square area with equal x and y ranges, as
    // drawScatter sets up. In another panel the ellipse would not match the dots.
    const double pixels = panel.area.width / (panel.right - panel.left);
    // The scatter's y axis points down the frame, as image rows do, so the
    // picture's angle is the data's.
    const cv::Point2d centre = panel.at(0.0, 0.0);
    cv::ellipse(canvas, fixedPoint(centre),
                cv::Size(cvRound(e.major * pixels * 16), cvRound(e.minor * pixels * 16)), e.angleDegrees, 0, 360,
                colour, 2, cv::LINE_AA, kShift);
}

void drawScatter(cv::Mat& canvas, const cv::Rect& area, const std::vector<cv::Point2d>& deviations,
                 const CentreSpread& spread) {
    const SpreadEllipse oneSigma = sigmaEllipse(spread, 1.0);
    const SpreadEllipse twoSigma = sigmaEllipse(spread, 2.0);
    const double extent = scatterExtent(deviations, twoSigma);
    // Rows grow downwards in a frame; so does dy here.
    Panel panel{area, -extent, extent, extent, -extent};
    const AxisTicks ticks = axisTicks(-extent, extent, 6);
    drawFrame(canvas, panel, ticks, ticks);
    stroke(canvas, panel.at(0, -extent), panel.at(0, extent), kFrameLine);
    stroke(canvas, panel.at(-extent, 0), panel.at(extent, 0), kFrameLine);
    // Smaller dots above 300 centres, so that a dense cloud does not merge into one blot. The
    // radius is multiplied by 16 below because OpenCV applies the shift to it as well.
    const int dot = deviations.size() > 300 ? 2 : 3;
    for (const cv::Point2d& d : deviations) {
        cv::circle(canvas, fixedPoint(panel.at(d.x, d.y)), dot * 16, kPoints, cv::FILLED, cv::LINE_AA, kShift);
    }
    // Ellipses come after the dots so that they stay visible, the smaller one last.
    drawEllipse(canvas, panel, twoSigma, kTwoSigma);
    drawEllipse(canvas, panel, oneSigma, kOneSigma);

    text(canvas, "x - mean x [px]", {area.x + area.width / 2, area.br().y + 45}, Align::Centre);
    verticalText(canvas, "y - mean y [px], down the frame", {area.x - 62, area.y + area.height / 2});
}

// `values[i]` belongs to `indices[i]`, so there must be at least as many indices as values, in
// ascending order, since the first and last are taken as the ends of the axis.
void drawSeries(cv::Mat& canvas, const cv::Rect& area, const std::vector<int>& indices,
                const std::vector<double>& values, const cv::Scalar& colour, const std::string& label,
                bool indexLabels) {
    double extent = 0.0;
    for (double v : values) {
        extent = std::max(extent, std::abs(v));
    }
    extent = extent > 0.0 ? 1.15 * extent : 0.001;
    const double first = indices.empty() ? 0.0 : indices.front();
    // A lone index 7 gets the axis 7 to 8, so that the range is never empty.
    const double last = indices.empty() ? 1.0 : std::max<double>(indices.back(), first + 1);
    const double pad = 0.02 * (last - first);
    // Here the greater value is on top, so positive deviations point up, unlike in the scatter.
    Panel panel{area, first - pad, last + pad, -extent, extent};
    // Frame indices are whole numbers: a tick between two would name no frame.
    AxisTicks xTicks = axisTicks(first, last, 10);
    // Over frames 3 to 6 the chosen step is 0.5; the ticks at 3.5, 4.5 and 5.5 are dropped, and 3,
    // 4, 5 and 6 stay.
    xTicks.values.erase(std::remove_if(xTicks.values.begin(), xTicks.values.end(),
                                       [](double v) { return v != std::floor(v); }),
                        xTicks.values.end());
    xTicks.decimals = 0;
    drawFrame(canvas, panel, xTicks, axisTicks(-extent, extent, 4), indexLabels);
    stroke(canvas, panel.at(panel.left, 0), panel.at(panel.right, 0), kFrameLine);
    std::vector<cv::Point> points;
    for (size_t i = 0; i < values.size(); ++i) {
        points.push_back(fixedPoint(panel.at(indices[i], values[i])));
    }
    cv::polylines(canvas, points, false, colour, 1, cv::LINE_AA, kShift);
    // Beyond 200 points the markers would run together, so the line stands alone. The points are
    // already in sixteenths and must not be converted again.
    if (points.size() <= 200) {
        for (const cv::Point& p : points) {
            cv::circle(canvas, p, 2 * 16, colour, cv::FILLED, cv::LINE_AA, kShift);
        }
    }
    verticalText(canvas, label, {area.x - 62, area.y + area.height / 2});
}

// `at` is the baseline of the heading, and everything below is placed relative to it. The notes
// follow the built-in rows, and each one pushes the help text and legend 24 pixels further down.
void drawFigures(cv::Mat& canvas, cv::Point at, const SpreadPlotInput& input, const CentreSpread& spread) {
    std::vector<std::pair<std::string, std::string>> rows{
        {"centres", std::to_string(spread.x.count) + " of " + framesText(input.frames).toStdString()},
        {"mean x", fixed(spread.x.mean, 4) + " px"},
        {"mean y", fixed(spread.y.mean, 4) + " px"},
        {"std x", significant(spread.x.std, 3) + " px"},
        {"std y", significant(spread.y.std, 3) + " px"},
        {"range x", significant(spread.x.range, 3) + " px"},
        {"range y", significant(spread.y.range, 3) + " px"},
        {"r95", significant(spread.radius95, 3) + " px"},
    };
    for (const auto& [label, value] : input.notes) {
        rows.emplace_back(label.toStdString(), value.toStdString());
    }
    text(canvas, "Figures (std: n - 1)", at, Align::Left, kTextScale, kInk, 2);
    for (size_t i = 0; i < rows.size(); ++i) {
        const cv::Point row = at + cv::Point(0, 30 + 24 * static_cast<int>(i));
        text(canvas, rows[i].first, row, Align::Left);
        text(canvas, rows[i].second, row + cv::Point(90, 0), Align::Left);
    }
    // With the eight built-in rows and no notes this is 30 + 192 + 20 = 242 pixels below the
    // heading.
    const cv::Point help = at + cv::Point(0, 30 + 24 * static_cast<int>(rows.size()) + 20);
    text(canvas, "r95: radius around the mean", help, Align::Left, 0.42);
    text(canvas, "holding 95 % of the centres", help + cv::Point(0, 18), Align::Left, 0.42);

    const cv::Point legend = help + cv::Point(0, 60);
    const cv::Point2d start(legend);
    stroke(canvas, start, start + cv::Point2d(24, 0), kOneSigma, 2);
    text(canvas, "1 sigma ellipse", legend + cv::Point(34, 5), Align::Left);
    stroke(canvas, start + cv::Point2d(0, 24), start + cv::Point2d(24, 24), kTwoSigma, 2);
    text(canvas, "2 sigma ellipse", legend + cv::Point(34, 29), Align::Left);
    // Drawn without the shift, so position and radius are whole pixels here; 3 is the dot size of
    // the scatter up to 300 centres.
    cv::circle(canvas, legend + cv::Point(12, 48), 3, kPoints, cv::FILLED, cv::LINE_AA);
    text(canvas, "one frame's centre", legend + cv::Point(34, 53), Align::Left);
}

}  // namespace

AxisTicks axisTicks(double low, double high, int wanted) {
    AxisTicks ticks;
    const double span = high - low;
    // Written as a negation so that NaN is caught too. An empty, reversed or infinite range gets a
    // single tick at `low`, as the logarithm below needs a positive, finite step.
    if (!(span > 0.0) || !std::isfinite(span)) {
        ticks.values = {low};
        return ticks;
    }
    // Of the round steps near span / wanted, the one whose count of ticks
    // comes closest to the wish; the coarser one on a tie.
    const double raw = span / std::max(1, wanted);
    // The largest power of ten not above the raw step. For -0.23 to 0.23 with 6 wanted, raw is
    // about 0.077 and power 0.01.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // Counts the multiples of `step` within the range. The small tolerance keeps a tick lying
    // exactly on an end: 0.3 / 0.1 comes out just under 3 and would otherwise round down to 2.
    auto countFor = [&](double step) { return std::floor(high / step + 1e-9) - std::ceil(low / step - 1e-9) + 1; };
    double step = power;
    // In the example the steps 0.01, 0.02, 0.05 and 0.1 give 47, 23, 9 and 5 ticks, so 0.1 wins.
    // The factors must ascend, since `<=` lets the later one take a tie.
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        const double candidate = factor * power;
        if (std::abs(countFor(candidate) - wanted) <= std::abs(countFor(step) - wanted)) {
            step = candidate;
        }
    }
    // A step of 0.5 has a logarithm of about -0.3, rounded down to -1, hence one decimal; a step
    // of 20 needs none. The tolerance keeps exact powers of ten from slipping down to the next
    // one.
    ticks.decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
    // Each tick is a multiple of the step rather than the previous tick plus the step, so rounding
    // errors do not add up along the axis.
    for (double k = std::ceil(low / step - 1e-9); k * step <= high + 1e-9 * step; k += 1.0) {
        ticks.values.push_back(k * step);
    }
    return ticks;
}

cv::Mat drawSpreadPlot(const SpreadPlotInput& input) {
    cv::Mat canvas(kSpreadPlotSize, CV_8UC3, kWhite);
    const CentreSpread spread = centreSpread(input.centres);
    std::string title = "Centre spread: " + input.title.toStdString();
    text(canvas, title, {kSpreadPlotSize.width / 2, 36}, Align::Centre, kTitleScale, kInk, 2);

    const cv::Rect scatter(110, 70, 540, 540);
    // Without centres there are no deviations to scale a plot by, so an empty frame with a message
    // takes its place. The figures are still drawn and show the count of 0.
    if (input.centres.empty()) {
        cv::rectangle(canvas, scatter, kFrameLine, 1);
        text(canvas, "no centres to show", {scatter.x + scatter.width / 2, scatter.y + scatter.height / 2},
             Align::Centre, kTitleScale);
        drawFigures(canvas, {680, 90}, input, spread);
        return canvas;
    }
    std::vector<cv::Point2d> deviations;
    std::vector<double> dx;
    std::vector<double> dy;
    // Both plots use these differences, so zero is the mean in each. `dx` and `dy` keep the order
    // of the centres, which must be that of `input.frameIndices`.
    for (const cv::Point2d& c : input.centres) {
        deviations.emplace_back(c.x - spread.x.mean, c.y - spread.y.mean);
        dx.push_back(deviations.back().x);
        dy.push_back(deviations.back().y);
    }
    drawScatter(canvas, scatter, deviations, spread);
    drawFigures(canvas, {680, 90}, input, spread);

    // The two panels share left edge and width and lie 20 pixels apart, so one set of index labels
    // under the lower panel serves both.
    const cv::Rect xPanel(110, 690, 860, 115);
    const cv::Rect yPanel(110, 825, 860, 115);
    text(canvas, "Deviation from the mean against the frame index", {xPanel.x, xPanel.y - 14}, Align::Left,
         kTextScale, kInk, 2);
    drawSeries(canvas, xPanel, input.frameIndices, dx, kXSeries, "dx [px]", false);
    drawSeries(canvas, yPanel, input.frameIndices, dy, kYSeries, "dy [px]", true);
    text(canvas, "frame index", {yPanel.x + yPanel.width / 2, yPanel.br().y + 45}, Align::Centre);
    return canvas;
}

}  // namespace calicenter

/*
 * Turns lab cases into errors, statistics and verdicts. measureCase renders a case's frame, runs
 * on it what the LabRun asks for and records an ImageOutcome; summarize folds outcomes into a
 * ConditionRow; the table writers format the rows and the goal checkers hold them against goals.h.
 * A baseline without an answer counts as infinitely wrong, while a refused refinement is counted
 * as a failure and left out of its row's error statistics. A median over nothing is NaN, and as
 * comparisons with NaN are false, a goal that tests one comes out as not met.
 */
#include "lab.h"

#include "goals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iterator>
#include <limits>
#include <sstream>
#include <utility>

namespace {

// Stands for the error of an answer that was not given. It sorts behind every finite error, so
// medians and percentiles take it in without a special case.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The 95 % quantile of a chi-square with two degrees of freedom: the reported
// 95 % region of the centre is the ellipse e' C^-1 e <= this.
constexpr double kChiSquare2At95 = 5.991464547107979;
// ... and its 99.9 % quantile, -2 ln 0.001.
constexpr double kChiSquare2At999 = 13.815510557964274;

double distance(cv::Point2d a, double x, double y) { return std::hypot(a.x - x, a.y - y); }

// Formats a figure for the tables and goal lines, as 0.01234 with three digits to 0.012. Infinity
// is caught first because the stream would write inf; NaN passes through to the stream.
std::string fixed(double value, int digits) {
    if (std::isinf(value)) {
        return "∞";
    }
    std::ostringstream out;
    out << std::fixed << std::setprecision(digits) << value;
    return out.str();
}

// The baseline with the smallest median over the given images.
int bestBaseline(const double (&medians)[kBaselineCount]) {
    return static_cast<int>(std::min_element(std::begin(medians), std::end(medians)) - std::begin(medians));
}

// Takes each baseline's median over single images, not over the conditions' medians. Slot b
// belongs to kAllBaselines[b], the order in which measureCase fills the errors. With four images
// of which two have no answer, that baseline's median is infinite.
void pooledBaselineMedians(const std::vector<ImageOutcome>& all, double (&out)[kBaselineCount]) {
    for (int b = 0; b < kBaselineCount; ++b) {
        std::vector<double> errors;
        for (const ImageOutcome& o : all) {
            errors.push_back(o.baselineError[b]);
        }
        out[b] = median(errors);
    }
}

// Over all images a failure counts as infinitely wrong, as for the baselines.
double pooledRefineMedian(const std::vector<ImageOutcome>& all) {
    std::vector<double> errors;
    for (const ImageOutcome& o : all) {
        // A refused image has no measured error, so infinity takes its place instead of whatever
        // the field holds.
        errors.push_back(o.refined ? o.error : kInfinity);
    }
    return median(errors);
}

}  // namespace

// Takes a copy because percentile sorts it. An even number of values gives the mean of the middle
// two: 1, 2, 4, 9 gives 3.
double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// fraction must lie between 0 and 1, or the ranks below would run outside the vector. NaN must not
// be among the values, since sorting needs a consistent order. An empty vector gives NaN.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::sort(values.begin(), values.end());
    // Linear between the nearest ranks; infinities stay infinite.
    const double at = fraction * (values.size() - 1);
    // For 1, 2, 3, 10 and a fraction of 0.95, at is 2.85, so the result lies between the values at
    // 2 and 3: 3 + 0.85 * 7 = 8.95.
    const size_t lo = static_cast<size_t>(std::floor(at)), hi = static_cast<size_t>(std::ceil(at));
    // With both neighbours infinite the interpolation would subtract infinity from infinity and
    // give NaN, so an infinite upper neighbour is returned directly.
    if (lo == hi || std::isinf(values[hi])) {
        return values[hi];
    }
    return values[lo] + (at - lo) * (values[hi] - values[lo]);
}

// Adds up hits and images over the rows, so a condition weighs by its number of images. refined
// chooses between the proposals' own circles and the circles refined from them.
FindRates findRates(const std::vector<ConditionRow>& rows, bool refined) {
    FindRates rates;
    for (const ConditionRow& r : rows) {
        if (r.condition == LabCondition::Dots) {
            continue;  // below findCircles' smallest radius (5 px)
        }
        // With clutter or occluders in the frame another shape may rightly rank first, so a hit by
        // any proposal counts. In the other conditions the first proposal itself has to hit.
        if (r.condition == LabCondition::Clutter || r.condition == LabCondition::Occluded) {
            rates.among += r.findImages;
            rates.amongHits += refined ? r.findAnyRefined : r.findAny;
        } else {
            rates.alone += r.findImages;
            rates.aloneHits += refined ? r.findTopRefined : r.findTop;
        }
    }
    return rates;
}

// Tells which conditions checkGoals holds to a ratio of median error to bound. Clean and Gradient
// are exempt from that ratio but still have to keep the limit on the largest error.
bool boundGoverns(LabCondition condition) {
    return condition != LabCondition::Clean && condition != LabCondition::Gradient;
}

// The limit on the largest centre error in pixels: 0.02 for Lateral, 0.1 for Noisy and 0.05 for
// the rest.
double maxErrorGoal(LabCondition condition) {
    if (condition == LabCondition::Lateral) {
        return goals::kLateralMaxError;
    }
    return condition == LabCondition::Noisy ? goals::kMaxErrorNoisy : goals::kMaxError;
}

// Rounds down, so the share is never exceeded: 30 images of dots allow one failure (1.5 rounded
// down), and fewer than 20 allow none. Other conditions allow none at all.
int allowedFailures(LabCondition condition, int images) {
    return condition == LabCondition::Dots ? static_cast<int>(std::floor(goals::kDotsFailures * images)) : 0;
}

// Measures one case. The frame is rendered once and outside the timed spans, so the refinement,
// the baselines and the search all see the same pixels, and the times are theirs alone.
ImageOutcome measureCase(const LabCase& lab, const LabRun& run) {
    ImageOutcome o;
    o.condition = lab.condition;
    o.index = lab.index;
    o.visibleEdge = lab.visibleEdge;
    const SceneCircle truth = shownCircle(lab.scene);
    const cv::Mat frame = renderScene(lab.scene);

    if (run.refine) {
        const auto start = std::chrono::steady_clock::now();
        const measure::CircleMeasurement m = run.refine(frame, lab.mark, lab.options);
        // Taken whether or not a circle was found, so refusals count in the time per circle.
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        o.refined = m.found;
        o.reason = m.reason;
        if (m.found) {
            const double ex = m.x - truth.x, ey = m.y - truth.y;
            o.error = std::hypot(ex, ey);
            const bool ring = truth.ringWidth > 0.0;
            o.shapeMismatch = ring != (m.shape == measure::CircleShape::Ring);
            // An ellipse's radius is sqrt(a b); of a rim's two edges the
            // truth is the one nearer the mark.
            double truthRadius = truth.radius * std::sqrt(truth.axisRatio);
            // The rim's inner edge lies kRimWidth inside its outer one. The comparison is strict,
            // so a mark exactly halfway is judged by the outer edge.
            if (lab.condition == LabCondition::Concentric &&
                std::abs(lab.mark.radius - (truth.radius - kRimWidth)) < std::abs(lab.mark.radius - truth.radius)) {
                truthRadius = truth.radius - kRimWidth;
            }
            // The sign is kept, positive for a radius measured too large; users that want the size
            // take the absolute value.
            o.radiusError = m.radius - truthRadius;
            // A ring's radius is that of its middle line, but a ring taken for a disk is measured
            // at one of its edges, so the nearer edge is the fair truth. For a round ring of
            // radius 20 and width 4 measured as 21.9, inner is 3.9 and outer -0.1, and the error
            // becomes -0.1 instead of 1.9. The mismatch itself stays recorded in shapeMismatch.
            if (ring && o.shapeMismatch) {
                // A tilted ring's edges keep its axis ratio.
                const double inner = m.radius - (truth.radius - 0.5 * truth.ringWidth) * std::sqrt(truth.axisRatio);
                const double outer = m.radius - (truth.radius + 0.5 * truth.ringWidth) * std::sqrt(truth.axisRatio);
                o.radiusError = std::abs(inner) < std::abs(outer) ? inner : outer;
            }
            // The root mean square of the two axes' sigmas, a figure per coordinate. summarize
            // forms the bound's sigma in the same way, so that their ratio compares like with
            // like.
            o.reportedSigma = std::sqrt(0.5 * (m.sigmaX * m.sigmaX + m.sigmaY * m.sigmaY));
            o.sigmaRadius = m.sigmaRadius;
            // The determinant of the reported covariance, needed for its inverse in e' C^-1 e.
            // With both sigmas 0.01, no covariance and an error of 0.02 along x, the distance is
            // 4, inside the 95 % region. A covariance that cannot be inverted gives infinity,
            // which puts the truth outside every region.
            const double det = m.sigmaX * m.sigmaX * m.sigmaY * m.sigmaY - m.covXY * m.covXY;
            o.mahalanobis2 =
                det > 0.0
                    ? (ex * ex * m.sigmaY * m.sigmaY - 2 * ex * ey * m.covXY + ey * ey * m.sigmaX * m.sigmaX) / det
                    : kInfinity;
        }
        // Computed for refused images as well, so the bound's median and the oracle's ratio cover
        // the whole set. Both describe the scene and its frame and do not depend on the
        // measurement.
        o.bound = centreBound(lab.scene);
        const cv::Point2d oracle = oracleCentreError(lab.scene, frame);
        o.oracleError = std::hypot(oracle.x, oracle.y);
    }
    for (int b = 0; b < kBaselineCount; ++b) {
        // Set before anything can skip the baseline, so one that was not run or found nothing is
        // left infinitely wrong.
        o.baselineError[b] = kInfinity;
        if (!run.baselines) {
            continue;
        }
        const BaselineResult r = runBaseline(kAllBaselines[b], frame, lab.mark);
        if (r.found) {
            o.baselineError[b] = distance(r.centre, truth.x, truth.y);
        }
    }
    if (run.find) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<measure::CircleProposal> proposals = run.find(frame);
        o.findSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Only the centre decides a hit, within 0.5 px; the proposal's radius is not compared.
        auto near = [&](double x, double y) { return std::hypot(x - truth.x, y - truth.y) <= goals::kFindDistance; };
        // The proposals are taken as ordered best first, so only the one at index 0 can score for
        // the top, while any of them can score for findAny.
        for (size_t k = 0; k < proposals.size(); ++k) {
            const measure::CircleProposal& p = proposals[k];
            if (near(p.circle.x, p.circle.y)) {
                o.findAny = true;
                o.findTop = o.findTop || k == 0;
            }
            // Judged apart from the proposal's own circle: one that starts more than 0.5 px off
            // still counts here if its refinement lands near the truth. A refinement that found
            // nothing has no centre to judge.
            if (p.refined.found && near(p.refined.x, p.refined.y)) {
                o.findAnyRefined = true;
                o.findTopRefined = o.findTopRefined || k == 0;
            }
        }
    }
    return o;
}

// An answer is wrong in this sense only if it misses by more than a tolerable distance and also by
// more than its own reported uncertainty explains. A refusal is never confidently wrong, since it
// claims nothing.
bool confidentlyWrong(const ImageOutcome& o) {
    if (!o.refined) {
        return false;
    }
    // Both tests must hold. An error of 0.03 px with a tiny sigma lies far outside the 99.9 %
    // region but under the 0.05 px limit, and is let pass.
    const bool centre = o.mahalanobis2 > kChiSquare2At999 && o.error > goals::kWrongCentre;
    // A radius error of 0.12 px passes with a sigma of 0.04, as 3.7 * 0.04 is 0.148, but not with
    // a sigma of 0.03, where the limit is 0.111.
    const bool radius = std::abs(o.radiusError) > goals::kWrongRadius &&
                        std::abs(o.radiusError) > goals::kWrongRadiusSigmas * o.sigmaRadius;
    return centre || radius;
}

// Folds any set of outcomes into one row, of one condition or pooled over several, and leaves the
// row's condition for the caller to set. What is gathered before the continue covers all images;
// what follows it covers only those with an answer.
ConditionRow summarize(const std::vector<ImageOutcome>& outcomes) {
    ConditionRow row;
    std::vector<double> errors, bounds, ratios, times, findTimes, sigmaRatios, oracleRatios, sigmas;
    double squaredErrors = 0.0;
    int inside = 0;
    for (const ImageOutcome& o : outcomes) {
        ++row.images;
        findTimes.push_back(o.findSeconds * 1e3);
        row.findTopRefined += o.findTopRefined;
        row.findAnyRefined += o.findAnyRefined;
        // A bound of zero cannot be divided by, so such an image is left out of the bound's median
        // and the ratios but still counts in everything else.
        if (o.bound.medianError > 0.0) {
            bounds.push_back(o.bound.medianError);
            oracleRatios.push_back(o.oracleError / o.bound.medianError);
        }
        times.push_back(o.seconds * 1e3);
        row.findImages += 1;
        row.findTop += o.findTop;
        row.findAny += o.findAny;
        if (!o.refined) {
            ++row.failures;
            // Every refusal is a failure, but only those with at least half the edge visible count
            // against the goal on failures.
            row.failuresHalfVisible += o.visibleEdge >= goals::kVisibleForNoFailure;
            continue;
        }
        errors.push_back(o.error);
        squaredErrors += o.error * o.error;
        sigmas.push_back(o.reportedSigma);
        row.confidentlyWrong += confidentlyWrong(o);
        row.maxRadiusError = std::max(row.maxRadiusError, std::abs(o.radiusError));
        row.shapeMismatches += o.shapeMismatch;
        if (o.bound.medianError > 0.0) {
            ratios.push_back(o.error / o.bound.medianError);
            sigmaRatios.push_back(o.reportedSigma /
                                  std::sqrt(0.5 * (o.bound.sigmaX * o.bound.sigmaX + o.bound.sigmaY * o.bound.sigmaY)));
        }
        // Counts the answers whose reported 95 % region holds the truth. An infinite distance,
        // from a covariance that could not be inverted, counts as outside.
        inside += o.mahalanobis2 <= kChiSquare2At95;
    }
    row.median = median(errors);
    row.sigmaToBound = median(sigmaRatios);
    row.medianSigma = median(sigmas);
    // A squared error is the sum of two squared coordinates, so dividing by twice the number of
    // answers gives the error per coordinate, comparable to a sigma. Errors of 0.03 and 0.04 give
    // sqrt(0.0025 / 4) = 0.025.
    row.rmsError = errors.empty() ? 0.0 : std::sqrt(squaredErrors / (2.0 * errors.size()));
    row.oracleToBound = median(oracleRatios);
    row.p95 = percentile(errors, 0.95);
    row.max =
        errors.empty() ? std::numeric_limits<double>::quiet_NaN() : *std::max_element(errors.begin(), errors.end());
    row.boundMedian = median(bounds);
    row.ratioToBound = median(ratios);
    // The share is of the answers, not of the images. With no answers it is 0, which misses the
    // coverage goal.
    row.coverage95 = errors.empty() ? 0.0 : double(inside) / errors.size();
    row.medianMilliseconds = median(times);
    row.findMedianMilliseconds = median(findTimes);
    pooledBaselineMedians(outcomes, row.baselineMedian);
    return row;
}

// Filters first, so a caller may pass a vector that holds other conditions too. The condition is
// set afterwards because the pooled overload does not set it.
ConditionRow summarize(LabCondition condition, const std::vector<ImageOutcome>& outcomes) {
    std::vector<ImageOutcome> mine;
    std::copy_if(outcomes.begin(), outcomes.end(), std::back_inserter(mine),
                 [&](const ImageOutcome& o) { return o.condition == condition; });
    ConditionRow row = summarize(mine);
    row.condition = condition;
    return row;
}

namespace {

// The goal on confidently wrong answers, the same for conditions and situations.
std::pair<bool, std::string> confidentlyWrongGoal(const ConditionRow& r) {
    const int answers = r.images - r.failures;
    return {r.confidentlyWrong * goals::kAnswersPerConfidentlyWrong <= answers,
            std::string(conditionName(r.condition)) + ": " + std::to_string(r.confidentlyWrong) + " of " +
                std::to_string(answers) + " answers confidently wrong (goal <= 1 in " +
                std::to_string(goals::kAnswersPerConfidentlyWrong) + ")"};
}

}  // namespace

// rows and all must describe the same images: the rows serve the goals per condition, all only the
// pooled comparison with the baselines. The two flags leave out the goals of a part that was not
// run, whose empty figures would otherwise be judged.
std::vector<std::string> checkGoals(const std::vector<ConditionRow>& rows, const std::vector<ImageOutcome>& all,
                                    bool withRefine, bool withFind) {
    std::vector<std::string> lines;
    // The lab's main program counts the goals met by the prefix "met: ", so these two prefixes
    // must not change on their own.
    auto say = [&](bool met, const std::string& what) { lines.push_back((met ? "met: " : "NOT met: ") + what); };
    if (withRefine) {
        for (const ConditionRow& r : rows) {
            const std::string name = conditionName(r.condition);
            if (boundGoverns(r.condition)) {
                say(r.ratioToBound <= goals::kMedianToBound, name + ": median error / bound " +
                                                                 fixed(r.ratioToBound, 2) +
                                                                 " (goal <= " + fixed(goals::kMedianToBound, 1) + ")");
            }
            say(r.max <= maxErrorGoal(r.condition),
                name + ": max error " + fixed(r.max, 4) + " px (goal <= " + fixed(maxErrorGoal(r.condition), 2) + ")");
            const int allowed = allowedFailures(r.condition, r.images);
            // Uses the failures with half the edge visible, not all failures, so a refusal on a
            // mostly hidden circle does not break the goal.
            say(r.failuresHalfVisible <= allowed, name + ": " + std::to_string(r.failuresHalfVisible) +
                                                      " failures with half the edge visible (goal <= " +
                                                      std::to_string(allowed) + ")");
            if (r.condition == LabCondition::Lens) {
                say(r.median <= goals::kLensMedian, name + ": median " + fixed(r.median, 4) + " px (goal <= " +
                                                        fixed(goals::kLensMedian, 2) + ")");
            }
            if (r.condition == LabCondition::Dots) {
                say(r.median <= goals::kDotsMedian, name + ": median " + fixed(r.median, 4) + " px (goal <= " +
                                                        fixed(goals::kDotsMedian, 2) + ")");
            }
            if (r.condition == LabCondition::Lateral) {
                say(r.maxRadiusError <= goals::kLateralRadius, name + ": largest radius error " +
                                                                   fixed(r.maxRadiusError, 4) + " px (goal <= " +
                                                                   fixed(goals::kLateralRadius, 2) + ")");
            }
            if (r.condition != LabCondition::Clean) {
                // The coverage is bounded on both sides: too low means the reported sigmas are too
                // small, and above 98 % means they are wider than the errors warrant.
                say(r.coverage95 >= goals::kCoverageLow && r.coverage95 <= goals::kCoverageHigh,
                    name + ": 95 % region holds the truth in " + fixed(100 * r.coverage95, 1) + " % (goal " +
                        fixed(100 * goals::kCoverageLow, 0) + "-" + fixed(100 * goals::kCoverageHigh, 0) + " %)");
            }
            const auto [honest, what] = confidentlyWrongGoal(r);
            say(honest, what);
        }
        double baseline[kBaselineCount];
        pooledBaselineMedians(all, baseline);
        const int best = bestBaseline(baseline);
        const double ours = pooledRefineMedian(all);
        // Compares medians over single images, with the refinement's refusals counted as infinite
        // just as the baselines' are. A refinement median of 0.004 px needs the best baseline to
        // be at 0.04 px or worse.
        say(baseline[best] >= goals::kBaselineFactor * ours,
            "pooled median " + fixed(ours, 4) + " px vs best baseline (" + baselineName(kAllBaselines[best]) + ") " +
                fixed(baseline[best], 3) + " px: " + fixed(baseline[best] / ours, 1) +
                " x (goal >= " + fixed(goals::kBaselineFactor, 0) + " x)");
    }
    if (withFind) {
        // Judges the proposals twice against the same limits, first as found and then after
        // refinement, which gives four lines in all.
        for (bool refined : {false, true}) {
            const FindRates rates = findRates(rows, refined);
            const std::string what = refined ? " (refined)" : " (as proposed, before refinement)";
            say(rates.aloneRate() >= goals::kFindRateWithoutClutter,
                "best proposal without a mark within 0.5 px" + what +
                    ", without clutter: " + fixed(100 * rates.aloneRate(), 1) +
                    " % (goal >= " + fixed(100 * goals::kFindRateWithoutClutter, 0) + " %)");
            say(rates.amongRate() >= goals::kFindRateWithClutter,
                "a proposal within 0.5 px" + what +
                    ", with clutter or occluders: " + fixed(100 * rates.amongRate(), 1) +
                    " % (goal >= " + fixed(100 * goals::kFindRateWithClutter, 0) + " %)");
        }
    }
    return lines;
}

// Writes two Markdown tables: the main one with a pooled last row, then every baseline's median.
// Without the refinement its cells become dashes, and their number must match the heading's
// columns or the rows shift.
std::string markdownTable(const std::vector<ConditionRow>& rows, const std::vector<ImageOutcome>& all,
                          bool withRefine) {
    std::ostringstream out;
    out << "| condition | images | median px | 95 % px | max px | failures | bound median px | "
           "median / bound | best baseline median px | best / ours | 95 % region holds | confidently wrong | "
           "ms per circle |\n"
        << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    auto line = [&](const std::string& name, const ConditionRow& r) {
        // Chosen anew for each row, so different rows can name different baselines as the best.
        const int best = bestBaseline(r.baselineMedian);
        out << "| " << name << " | " << r.images << " | ";
        if (withRefine) {
            out << fixed(r.median, 4) << " | " << fixed(r.p95, 4) << " | " << fixed(r.max, 4) << " | " << r.failures
                << " | " << fixed(r.boundMedian, 4) << " | " << fixed(r.ratioToBound, 2) << " | ";
        } else {
            out << "- | - | - | - | - | - | ";
        }
        out << fixed(r.baselineMedian[best], 3) << " (" << baselineName(kAllBaselines[best]) << ") | ";
        if (withRefine) {
            out << fixed(r.baselineMedian[best] / r.median, 0) << " | " << fixed(100 * r.coverage95, 0) << " % | "
                << r.confidentlyWrong << " | " << fixed(r.medianMilliseconds, 2) << " |\n";
        } else {
            out << "- | - | - | - |\n";
        }
    };
    for (const ConditionRow& r : rows) {
        line(conditionName(r.condition), r);
    }

    // Pooled over single images instead of averaged over rows. Its median leaves refusals out,
    // while the pooled goal in checkGoals counts them as infinite, so the two ratios to the best
    // baseline can differ when there are refusals.
    const ConditionRow pooled = summarize(all);
    line("**all**", pooled);

    out << "\nEvery baseline's median per condition (px; a baseline that answers nothing counts as "
           "infinitely wrong):\n\n| condition |";
    for (Baseline b : kAllBaselines) {
        out << " " << baselineName(b) << " |";
    }
    out << "\n|---|";
    for (int b = 0; b < kBaselineCount; ++b) {
        out << "---:|";
    }
    out << "\n";
    auto baselineLine = [&](const std::string& name, const ConditionRow& r) {
        out << "| " << name << " |";
        for (int b = 0; b < kBaselineCount; ++b) {
            out << " " << fixed(r.baselineMedian[b], 3) << " |";
        }
        out << "\n";
    };
    for (const ConditionRow& r : rows) {
        baselineLine(conditionName(r.condition), r);
    }
    baselineLine("**all**", pooled);
    return out.str();
}

namespace {

// The radius errors are signed, and without the absolute value those of opposite sign would put
// the median near zero. Refused images are left out; if none answered, the result is NaN.
double medianRadiusError(LabCondition condition, const std::vector<ImageOutcome>& all) {
    std::vector<double> errors;
    for (const ImageOutcome& o : all) {
        if (o.condition == condition && o.refined) {
            errors.push_back(std::abs(o.radiusError));
        }
    }
    return median(errors);
}

// The situations held to the stricter limit on refusals and to a ratio to the bound. DotRamp and
// DotSaturated are not among them and get the general limit on refusals.
bool clippedOrRamp(LabCondition c) {
    return c == LabCondition::Ramp || c == LabCondition::AdditiveRamp || c == LabCondition::Saturated ||
           c == LabCondition::SaturatedRamp;
}


}  // namespace

// Needs the single outcomes beside the rows because a row keeps only the largest radius error, not
// the median.
std::string situationTable(const std::vector<ConditionRow>& rows, const std::vector<ImageOutcome>& all) {
    std::ostringstream out;
    out << "| situation | images | median px | 95 % px | max px | failures | bound median px | median / bound | "
           "median radius error px | reported sigma / bound | 95 % region holds | confidently wrong | ms per circle |\n"
        << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const ConditionRow& r : rows) {
        out << "| " << conditionName(r.condition) << " | " << r.images << " | " << fixed(r.median, 4) << " | "
            << fixed(r.p95, 4) << " | " << fixed(r.max, 4) << " | " << r.failures << " | "
            << fixed(r.boundMedian, 4) << " | " << fixed(r.ratioToBound, 2) << " | "
            << fixed(medianRadiusError(r.condition, all), 4) << " | "
            << fixed(r.sigmaToBound, 2) << " | " << fixed(100 * r.coverage95, 0)
            << " % | " << r.confidentlyWrong << " | " << fixed(r.medianMilliseconds, 2) << " |\n";
    }
    return out.str();
}

// Uses the same line prefixes as checkGoals. all must hold the outcomes the rows were made from,
// as the median radius errors are taken from it.
std::vector<std::string> checkSituationGoals(const std::vector<ConditionRow>& rows,
                                             const std::vector<ImageOutcome>& all) {
    std::vector<std::string> lines;
    auto say = [&](bool met, const std::string& what) { lines.push_back((met ? "met: " : "NOT met: ") + what); };
    for (const ConditionRow& r : rows) {
        const std::string name = conditionName(r.condition);
        // The guard keeps a row without images from dividing by zero; it counts as nothing
        // refused.
        const double refused = r.images ? double(r.failures) / r.images : 0.0;
        const bool elliptic = r.condition == LabCondition::Tilted || r.condition == LabCondition::Ellipse;
        // With 100 images, ten refusals are allowed for LowContrast, one for ramps, clipping,
        // tilted circles and ellipses, and five for the others. The share is compared directly,
        // without rounding to whole images.
        const double allowed = r.condition == LabCondition::LowContrast     ? goals::kLowContrastRefusals
                               : clippedOrRamp(r.condition) || elliptic ? goals::kRampRefusals
                                                                        : goals::kOtherRefusals;
        say(refused <= allowed, name + ": refused " + fixed(100 * refused, 1) + " % (goal <= " +
                                    fixed(100 * allowed, 0) + " %)");
        say(r.coverage95 >= goals::kCoverageLow && r.coverage95 <= goals::kCoverageHigh,
            name + ": 95 % region holds the truth in " + fixed(100 * r.coverage95, 1) + " % (goal " +
                fixed(100 * goals::kCoverageLow, 0) + "-" + fixed(100 * goals::kCoverageHigh, 0) + " %)");
        if (clippedOrRamp(r.condition)) {
            say(r.ratioToBound <= goals::kRampMedianToBound,
                name + ": median error / bound " + fixed(r.ratioToBound, 2) + " (goal <= " +
                    fixed(goals::kRampMedianToBound, 1) + ")");
        }
        // The radius is judged by its median here, unlike checkGoals, which limits the largest
        // radius error for Lateral.
        if (r.condition == LabCondition::Saturated || r.condition == LabCondition::Concentric) {
            const double radius = medianRadiusError(r.condition, all);
            say(radius <= goals::kRadiusError, name + ": median radius error " + fixed(radius, 4) + " px (goal <= " +
                                                   fixed(goals::kRadiusError, 2) + ")");
        }
        if (elliptic) {
            // Tilted circles may be off by 0.02 px in the median and whole ellipses by 0.01 px,
            // absolute limits that apply instead of a ratio to the bound.
            const double goal = r.condition == LabCondition::Tilted ? goals::kTiltedMedian : goals::kEllipseMedian;
            say(r.median <= goal, name + ": median error " + fixed(r.median, 4) + " px (goal <= " + fixed(goal, 2) + ")");
        }
        // Honesty is not bought by a wide sigma: against the bound.
        say(r.sigmaToBound <= goals::kSigmaToBound, name + ": median reported sigma / bound " +
                                                        fixed(r.sigmaToBound, 2) + " (goal <= " +
                                                        fixed(goals::kSigmaToBound, 1) + ")");
        const auto [honest, what] = confidentlyWrongGoal(r);
        say(honest, what);
        // The same 0.1 px limit as the Dots condition has.
        if (r.condition == LabCondition::DotRamp || r.condition == LabCondition::DotSaturated) {
            say(r.median <= goals::kDotsMedian,
                name + ": median " + fixed(r.median, 4) + " px (goal <= " + fixed(goals::kDotsMedian, 2) + ")");
        }
        if (r.condition == LabCondition::Concentric) {
            say(r.median <= goals::kConcentricCentre, name + ": median error " + fixed(r.median, 4) +
                                                          " px (goal <= " + fixed(goals::kConcentricCentre, 2) + ")");
        }
    }
    return lines;
}

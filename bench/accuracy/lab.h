#pragma once

#include "baselines.h"
#include "crlb.h"
#include "lab_cases.h"

#include <functional>
#include <string>
#include <vector>

namespace measure = calicenter::measure;

// Runs the lab's images through the refinement and the stock baselines and
// sums each condition up against the bound and the goals.

using RefineFunction = std::function<measure::CircleMeasurement(const cv::Mat&, const measure::CircleMark&,
                                                                 const measure::RefineOptions&)>;
using FindFunction = std::function<std::vector<measure::CircleProposal>(const cv::Mat&)>;

struct ImageOutcome {
    LabCondition condition = LabCondition::Clean;
    int index = 0;
    double visibleEdge = 1.0;
    bool refined = false;  // the refinement ran and found the circle
    std::string reason;
    double error = 0.0;          // Euclidean centre error, px
    double radiusError = 0.0;    // signed, px; of the nearer edge where a ring was found as a disk
    bool shapeMismatch = false;  // a ring found as a disk or a disk as a ring
    double mahalanobis2 = 0.0;   // the error's squared distance under the reported covariance
    double reportedSigma = 0.0;  // the reported per-coordinate standard error, RMS of x and y
    double sigmaRadius = 0.0;    // the reported radius' standard error
    double seconds = 0.0;        // the refinement's wall time
    CentreBound bound;
    double oracleError = 0.0;                   // of the linearised maximum-likelihood fit at the truth
    double baselineError[kBaselineCount] = {};  // +inf where the baseline gave nothing
    // Proposals without a mark within the distance of the goal: the best or
    // any of them, as proposed (before refinement) and as refined.
    bool findTop = false, findAny = false;
    bool findTopRefined = false, findAnyRefined = false;
    double findSeconds = 0.0;
};

struct LabRun {
    RefineFunction refine;  // may be empty: baselines only
    FindFunction find;      // may be empty
    bool baselines = true;
};

ImageOutcome measureCase(const LabCase& lab, const LabRun& run);

struct ConditionRow {
    LabCondition condition = LabCondition::Clean;
    int images = 0;
    int failures = 0;                            // refinement found nothing
    int failuresHalfVisible = 0;                 // ... though at least half of the edge was visible
    double median = 0.0, p95 = 0.0, max = 0.0;   // centre error of the found, px
    double boundMedian = 0.0;                    // median over images of the bound's median error
    double ratioToBound = 0.0;                   // median over images of error / bound
    double baselineMedian[kBaselineCount] = {};  // failures count as infinitely wrong
    double coverage95 = 0.0;                     // share of found images inside the reported 95 % region
    double medianMilliseconds = 0.0;
    double maxRadiusError = 0.0;  // largest |radius error| of the found, px
    int shapeMismatches = 0;
    double sigmaToBound = 0.0;   // median of the reported standard error over the bound's
    // Answers whose truth lies far outside what they report (confidentlyWrong).
    int confidentlyWrong = 0;
    double medianSigma = 0.0;  // of the reported per-coordinate standard error, px
    double rmsError = 0.0;     // per coordinate, of the found, px
    double oracleToBound = 0.0;  // median of the oracle's error over the bound's median error
    int findImages = 0, findTop = 0, findAny = 0, findTopRefined = 0, findAnyRefined = 0;
    double findMedianMilliseconds = 0.0;
};

// An answer the user would trust and should not: the truth outside the 99.9 %
// region of the reported centre covariance and more than kWrongCentre px
// off, or the radius more than kWrongRadius px off at more than
// kWrongRadiusSigmas of its reported sigma.
bool confidentlyWrong(const ImageOutcome& outcome);

ConditionRow summarize(LabCondition condition, const std::vector<ImageOutcome>& outcomes);
ConditionRow summarize(const std::vector<ImageOutcome>& outcomes);  // all of them, pooled

// The proposals without a mark, pooled: where the frame holds one circle
// the best proposal must be it; among clutter and occluders (the other disks
// are circles too) one of the proposals.
struct FindRates {
    int alone = 0, aloneHits = 0;
    int among = 0, amongHits = 0;
    double aloneRate() const { return alone ? double(aloneHits) / alone : 0.0; }
    double amongRate() const { return among ? double(amongHits) / among : 0.0; }
};
FindRates findRates(const std::vector<ConditionRow>& rows, bool refined);

// Whether the bound governs the condition's median (where the error is
// dominated by bias the maximum error does).
bool boundGoverns(LabCondition condition);
double maxErrorGoal(LabCondition condition);
// Failures allowed among the images of a condition with half the edge visible.
int allowedFailures(LabCondition condition, int images);

// The goals, checked; one line each, "met" or "NOT met" with the figures.
std::vector<std::string> checkGoals(const std::vector<ConditionRow>& rows, const std::vector<ImageOutcome>& all,
                                    bool withRefine, bool withFind);

// The table as Markdown, a row per condition and one for all images.
std::string markdownTable(const std::vector<ConditionRow>& rows, const std::vector<ImageOutcome>& all, bool withRefine);

// The situations beyond the circle-and-step model: their table (with the
// radius error, which the clipped disk and the rim are about) and goals.
std::string situationTable(const std::vector<ConditionRow>& rows, const std::vector<ImageOutcome>& all);
std::vector<std::string> checkSituationGoals(const std::vector<ConditionRow>& rows,
                                             const std::vector<ImageOutcome>& all);

double median(std::vector<double> values);
double percentile(std::vector<double> values, double fraction);

#include "measure/measure_detail.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace calicenter::measure::detail {

namespace {

constexpr int kMaxIterations = 60;
// The fit has converged once a step moves it by less than this share of
// scale / sqrt(samples), below the centre's standard error (scale
// sqrt(2 / samples) all round the outline). Reweighted, the steps shrink
// about five times an iteration: the way left is a quarter of the last
// step, under a thousandth of the standard error, and the iterations that
// would go it change no answer's meaning (before, the fits went on to steps
// of 1e-6 px). A fit made again from a start beside it (returnsTo) comes
// back within 5e-5 px on the shortcut tests' frames, half what they allow;
// 0.01 came back only within 2e-4 px.
constexpr double kConvergedShare = 0.0025;
constexpr double kTukey = 4.685;     // 95 % efficiency at Gaussian residuals
constexpr int kRansacTrials = 200;
// A lower bound once there are this many points, since the stride is rounded down: 799 points are
// all probed (stride 1), 1000 give stride 2 and 500 probes.
constexpr int kRansacProbes = 400;

// Half-open range of indices into the scan's candidates, all of one ray.
struct RayRange {
    int begin, end;
};

// Splits the candidates into runs of equal ray: rays 0, 0, 2, 2, 2 give [0, 2) and [2, 5). A ray
// whose candidates were scattered would come out as several ranges and be paired, and so weighted,
// more than once.
std::vector<RayRange> rayRanges(const EdgeScan& scan) {
    std::vector<RayRange> ranges;
    const auto& c = scan.candidates;
    for (int begin = 0; begin < static_cast<int>(c.size());) {
        int end = begin;
        while (end < static_cast<int>(c.size()) && c[end].ray == c[begin].ray) {
            ++end;
        }
        ranges.push_back({begin, end});
        begin = end;
    }
    return ranges;
}

// Parameters: centre x, y, one radius per edge, the ellipticity (e1, e2).
constexpr int kParams = 6;
struct Params {
    double v[kParams] = {0, 0, 0, 0, 0, 0};
    bool elliptic = false;
};
using Matx6 = cv::Matx66d;
using Vec6 = cv::Vec6d;

Params toParams(const CircleModel& m) {
    Params p{{m.centre.x, m.centre.y, m.radius[0], m.radius[1], m.ellipticity[0], m.ellipticity[1]}, m.elliptic};
    if (!m.elliptic) {
        // Leftover ellipticity in a circle's model would otherwise enter fitRobust's flatness test
        // and be written back with the result.
        p.v[4] = p.v[5] = 0.0;
    }
    return p;
}

// The model start became with the parameters p.
CircleModel toModel(const Params& p, const CircleModel& start) {
    CircleModel m = start;
    m.centre = cv::Point2d(p.v[0], p.v[1]);
    m.radius[0] = p.v[2];
    m.radius[1] = start.edges == 2 ? p.v[3] : 0.0;
    m.ellipticity[0] = p.v[4];
    m.ellipticity[1] = p.v[5];
    return m;
}

// Which parameters the model frees.
void freeParams(const CircleModel& m, bool free[kParams]) {
    // A circle has 3 unknowns, a ring 4, an ellipse 5. A single edge's second radius must stay
    // fixed, as no residual depends on it.
    free[0] = free[1] = free[2] = true;
    free[3] = m.edges == 2;
    free[4] = free[5] = m.elliptic;
}

// An ellipse no flatter than this (|e| < 1 is any ellipse; 0.8 an axis
// ratio of 1 : 3) keeps the fit away from the degenerate.
constexpr double kMaxEllipticity = 0.8;

// The residual of point q for edge g, and its derivatives by the parameters
// into row when given: the distance from the edge along the ray from the
// centre, which is where the edges were located.
inline double centreDistance(cv::Point2d q, const Params& p) {
    const double dx = q.x - p.v[0], dy = q.y - p.v[1];
    return std::sqrt(dx * dx + dy * dy);
}

// A circle's derivatives at q, whose distance from the centre its residual
// already took: the square root is not taken again.
inline void circleRow(cv::Point2d q, int g, const Params& p, double centreDistance, double row[kParams]) {
    // For q at (3, 4) from the centre the row is (-0.6, -0.8) and -1 for the radius of its own
    // edge: moving the centre towards q, or growing the circle, lowers the residual.
    const double dx = q.x - p.v[0], dy = q.y - p.v[1];
    const double rho = std::max(centreDistance, 1e-12);
    row[0] = -dx / rho;
    row[1] = -dy / rho;
    row[2] = g == 0 ? -1.0 : 0.0;
    row[3] = g == 1 ? -1.0 : 0.0;
    row[4] = row[5] = 0.0;
}

inline double pointResidual(cv::Point2d q, int g, const Params& p, double* row) {
    if (!p.elliptic) {
        const double d = centreDistance(q, p);
        if (row != nullptr) {
            circleRow(q, g, p, d, row);
            return std::max(d, 1e-12) - p.v[2 + g];
        }
        return d - p.v[2 + g];
    }
    const double dx = q.x - p.v[0], dy = q.y - p.v[1];
    const double rho = std::max(std::sqrt(dx * dx + dy * dy), 1e-12);
    // Cosine and sine of twice the direction, without trigonometric calls: (3, 4) gives -0.28 and
    // 0.96.
    const double c2 = (dx * dx - dy * dy) / (rho * rho), s2 = 2.0 * dx * dy / (rho * rho);
    // With |e| at most 0.8, the limit on fitRobust's steps, this is 0.2 or more; the floor covers
    // other parameters and keeps the root and the divisions below defined.
    const double d = std::max(1.0 + p.v[4] * c2 + p.v[5] * s2, 1e-12);
    const double reach = p.v[2 + g] / std::sqrt(d);
    if (row != nullptr) {
        // dR/dtheta, and theta's derivatives by the centre.
        const double reachTheta = reach * (p.v[4] * s2 - p.v[5] * c2) / d;
        // Moving the centre changes both the distance to q and the direction in which q is seen;
        // the second term is the outline's change with that direction, and it vanishes for a
        // circle.
        row[0] = -dx / rho - reachTheta * (dy / (rho * rho));
        row[1] = -dy / rho + reachTheta * (dx / (rho * rho));
        row[2] = g == 0 ? -reach / p.v[2] : 0.0;
        row[3] = g == 1 ? -reach / p.v[3] : 0.0;
        row[4] = 0.5 * reach * c2 / d;
        row[5] = 0.5 * reach * s2 / d;
    }
    return rho - reach;
}

// Parallel arrays, one entry for each ray and edge that found a partner; candidate holds indices
// into the scan's candidates.
struct Association {
    std::vector<int> candidate;
    std::vector<int> edge;
    std::vector<double> residual;  // at the parameters it was made under
    std::vector<double> centreDistance;  // a circle's, there, for its derivatives
};

// Of the ray's candidates of edge g's polarity, the one nearest the model
// under p, with its residual and a circle's centre distance (-1 where the
// ray holds none).
inline int nearestOfSign(const EdgeScan& scan, RayRange range, int g, const CircleModel& model, const Params& p,
                         double& residual, double& distance) {
    int best = -1;
    residual = distance = 0.0;
    for (int i = range.begin; i < range.end; ++i) {
        const EdgeCandidate& c = scan.candidates[i];
        if (c.sign != model.sign[g]) {
            continue;
        }
        const double d = p.elliptic ? 0.0 : centreDistance(c.point, p);
        const double e = p.elliptic ? pointResidual(c.point, g, p, nullptr) : d - p.v[2 + g];
        if (best < 0 || std::abs(e) < std::abs(residual)) {
            best = i;
            residual = e;
            distance = d;
        }
    }
    return best;
}

// Per ray and edge, the candidate of the edge's polarity nearest the circle.
// a is filled anew.
void associate(const EdgeScan& scan, const std::vector<RayRange>& ranges, const CircleModel& model, const Params& p,
               Association& a) {
    a.candidate.clear();
    a.edge.clear();
    a.residual.clear();
    a.centreDistance.clear();
    const size_t most = ranges.size() * model.edges;
    a.candidate.reserve(most);
    a.edge.reserve(most);
    a.residual.reserve(most);
    a.centreDistance.reserve(most);
    for (const RayRange& range : ranges) {
        for (int g = 0; g < model.edges; ++g) {
            double residual = 0.0, distance = 0.0;
            const int best = nearestOfSign(scan, range, g, model, p, residual, distance);
            if (best >= 0) {
                a.candidate.push_back(best);
                a.edge.push_back(g);
                a.residual.push_back(residual);
                a.centreDistance.push_back(distance);
            }
        }
    }
}

// An entry of the association whose ray holds more than one candidate of
// its edge's polarity: under other parameters it may take another of them.
// Every other entry takes its ray's one candidate under any parameters, and
// a step's residuals (cost) are those associate would give it.
struct AmbiguousEntry {
    int entry;
    RayRange range;
    int edge;
};

std::vector<AmbiguousEntry> ambiguousEntries(const EdgeScan& scan, const std::vector<RayRange>& ranges,
                                             const CircleModel& model) {
    std::vector<AmbiguousEntry> out;
    int entry = 0;
    for (const RayRange& range : ranges) {
        for (int g = 0; g < model.edges; ++g) {
            int ofSign = 0;
            for (int i = range.begin; i < range.end; ++i) {
                ofSign += scan.candidates[i].sign == model.sign[g];
            }
            if (ofSign > 1) {
                out.push_back({entry, range, g});
            }
            entry += ofSign > 0;
        }
    }
    return out;
}

// The association under p, where its residuals are p's already (a step's):
// only the ambiguous entries are looked at again, as associate would.
void reassociate(const EdgeScan& scan, const std::vector<AmbiguousEntry>& ambiguous, const CircleModel& model,
                 const Params& p, Association& a) {
    for (const AmbiguousEntry& s : ambiguous) {
        a.candidate[s.entry] =
            nearestOfSign(scan, s.range, s.edge, model, p, a.residual[s.entry], a.centreDistance[s.entry]);
    }
}

// Falls smoothly from 1 at zero to 0 at the cut-off c. With a scale of 0.1 px, c is 0.4685 px: a
// residual of 0.2 px weighs 0.67, one of 0.5 px nothing.
double tukeyWeight(double e, double c) {
    const double u = e / c;
    return std::abs(u) < 1.0 ? (1.0 - u * u) * (1.0 - u * u) : 0.0;
}

// The loss whose slope is e times tukeyWeight, so the weighted steps do descend it. Beyond c it
// stays at c * c / 6, so a far outlier costs the same wherever the circle moves.
double tukeyLoss(double e, double c) {
    const double u = e / c;
    const double v = std::abs(u) < 1.0 ? 1.0 - u * u : 0.0;
    return c * c / 6.0 * (1.0 - v * v * v);
}

// The association's loss under the parameters p, and into residuals its
// residuals and a circle's centre distances there, as associate takes them.
double cost(const EdgeScan& scan, const Association& a, const Params& p, double c, Association& residuals) {
    double sum = 0.0;
    for (size_t i = 0; i < a.candidate.size(); ++i) {
        const cv::Point2d q = scan.candidates[a.candidate[i]].point;
        const double d = p.elliptic ? 0.0 : centreDistance(q, p);
        const double e = p.elliptic ? pointResidual(q, a.edge[i], p, nullptr) : d - p.v[2 + a.edge[i]];
        residuals.residual[i] = e;
        residuals.centreDistance[i] = d;
        sum += tukeyLoss(e, c);
    }
    return sum;
}

// Row of the Jacobian of the residual with respect to the parameters, at
// the parameters the association was made under.
void jacobianRow(const EdgeScan& scan, const Association& a, size_t i, const Params& p, double row[kParams]) {
    // For a circle, p must be the parameters the association was made under, since the stored
    // distance is used in place of a new one.
    const cv::Point2d q = scan.candidates[a.candidate[i]].point;
    if (p.elliptic) {
        pointResidual(q, a.edge[i], p, row);
    } else {
        circleRow(q, a.edge[i], p, a.centreDistance[i], row);
    }
}

// One iteration's reweighted normal equations (the lower triangle of h, and
// g, over the free parameters index[0 .. NP), which must be nought before)
// and the association's loss under c. The free parameters' count is the
// template's, so that the sums stay in registers: indexed through index
// into h they went through memory on every sample. Each sum takes the same
// terms in the same order as one indexed sum would.
template <int NP>
double reweightedNormals(const EdgeScan& scan, const Association& a, const Params& p, const int* index, double c,
                         Matx6& h, Vec6& g) {
    double hs[NP][NP] = {}, gs[NP] = {};
    double loss = 0.0;
    const std::vector<double>& e = a.residual;
    for (size_t i = 0; i < e.size(); ++i) {
        const double w = tukeyWeight(e[i], c);
        loss += tukeyLoss(e[i], c);
        if (w == 0.0) {
            continue;
        }
        double row[kParams];
        jacobianRow(scan, a, i, p, row);
        double free[NP];
        for (int r = 0; r < NP; ++r) {
            free[r] = row[index[r]];
        }
        for (int r = 0; r < NP; ++r) {
            const double wr = w * free[r];
            gs[r] += wr * e[i];
            for (int k = 0; k <= r; ++k) {
                hs[r][k] += wr * free[k];
            }
        }
    }
    for (int r = 0; r < NP; ++r) {
        g[index[r]] = gs[r];
        for (int k = 0; k <= r; ++k) {
            h(index[r], index[k]) = hs[r][k];
        }
    }
    return loss;
}

bool finiteParams(const Params& p, int count = kParams) {
    for (int k = 0; k < count; ++k) {
        if (!std::isfinite(p.v[k])) {
            return false;
        }
    }
    return true;
}

// For a mark of radius 20 the radius must lie between 10 and 40 and the centre within 12 px of the
// mark's. A NaN fails the comparisons and is refused.
bool plausible(cv::Point2d centre, double radius, const CircleMark& mark) {
    return radius > 0.5 * mark.radius && radius < 2.0 * mark.radius &&
           distance(centre, cv::Point2d(mark.x, mark.y)) < 0.6 * mark.radius;
}

// The circle through three edge points that most others agree with.
bool ransacStart(const std::vector<cv::Point2d>& points, const CircleMark& mark, CircleModel& model) {
    if (points.size() < 3) {
        return false;
    }
    // The fixed seed makes the same points give the same start on each run.
    cv::RNG rng(0x5eed);
    const size_t stride = std::max<size_t>(1, points.size() / kRansacProbes);
    int bestCount = 0;
    cv::Point2d bestCentre;
    double bestRadius = 0.0;
    const int n = static_cast<int>(points.size());
    for (int trial = 0; trial < kRansacTrials; ++trial) {
        const int i = rng.uniform(0, n), j = rng.uniform(0, n), k = rng.uniform(0, n);
        CircleMark circle;
        // Indices are drawn with replacement, so a repeated or collinear triple simply uses up its
        // trial.
        if (i == j || j == k || i == k || !circleThroughPoints(points[i], points[j], points[k], circle)) {
            continue;
        }
        const cv::Point2d centre(circle.x, circle.y);
        const double radius = circle.radius;
        if (!plausible(centre, radius, mark)) {
            continue;
        }
        // Counting stops once the probes left could not lift the count
        // above the best: such a trial is passed over either way.
        const SupportBand band(centre, radius);
        int count = 0;
        // The number of probes, rounded up to match the loop below. With a best of 300, a trial at
        // 100 with 199 probes left stops, as it could reach 299 at most.
        int left = static_cast<int>((points.size() + stride - 1) / stride);
        for (size_t q = 0; q < points.size() && count + left > bestCount; q += stride, --left) {
            count += band.holds(points[q]);
        }
        if (count > bestCount) {
            bestCount = count;
            bestCentre = centre;
            bestRadius = radius;
        }
    }
    if (bestCount < 3) {
        return false;
    }
    // The winner was chosen on the probes; its agreeing points are now taken from all the points,
    // for a start less dependent on the three drawn.
    std::vector<cv::Point2d> agreeing;
    const SupportBand band(bestCentre, bestRadius);
    for (const cv::Point2d& q : points) {
        if (band.holds(q)) {
            agreeing.push_back(q);
        }
    }
    if (!taubinFit(agreeing, model.centre, model.radius[0])) {
        // taubinFit can write non-finite values before it reports failure, so centre and radius
        // are both set again.
        model.centre = bestCentre;
        model.radius[0] = bestRadius;
    }
    return true;
}

}  // namespace

// Half the band's width about the guess, as a share of the guess: the
// reweighted fit's median moves by less between iterations once it settles
// (its scale is settled within a hundredth), and the band then holds a few
// hundredths of the magnitudes.
constexpr double kMedianBandShare = 0.05;

double medianMagnitude(const std::vector<double>& values, double guess, std::vector<double>& band) {
    const size_t rank = values.size() / 2;
    band.clear();
    if (guess > 0.0) {
        const double low = guess * (1.0 - kMedianBandShare), high = guess * (1.0 + kMedianBandShare);
        size_t below = 0, above = 0;
        for (double v : values) {
            const double m = std::abs(v);
            below += m < low;
            above += m > high;
            if (m >= low && m <= high) {
                band.push_back(m);
            }
        }
        // A NaN is in none of the three: the whole selection places it.
        if (below + band.size() + above == values.size() && below <= rank && rank < below + band.size()) {
            return orderStatisticInPlace(band, rank - below);
        }
        band.clear();
    }
    for (double v : values) {
        band.push_back(std::abs(v));
    }
    return orderStatisticInPlace(band, rank);
}

// Fits a0 * z + b * x + c * y + d = 0 about the points' mean, z being the squared distance from
// it. Every point counts in full, so outliers pull the result. On failure centre and radius may
// already be overwritten.
bool taubinFit(const std::vector<cv::Point2d>& points, cv::Point2d& centre, double& radius) {
    if (points.size() < 3) {
        return false;
    }
    cv::Point2d mean(0, 0);
    for (const cv::Point2d& q : points) {
        mean += q;
    }
    mean *= 1.0 / points.size();
    double zMean = 0.0;
    for (const cv::Point2d& q : points) {
        const cv::Point2d d = q - mean;
        zMean += d.dot(d);
    }
    zMean /= points.size();
    // Zero when all points coincide; written so that a NaN is refused too.
    if (!(zMean > 0.0)) {
        return false;
    }
    // The smallest singular vector of [ (z - mean z) / (2 sqrt(mean z)), x, y ]
    // solves Taubin's constrained problem.
    const double s = 2.0 * std::sqrt(zMean);
    cv::Matx33d scatter = cv::Matx33d::zeros();
    for (const cv::Point2d& q : points) {
        const cv::Point2d d = q - mean;
        const cv::Vec3d row((d.dot(d) - zMean) / s, d.x, d.y);
        scatter += row * row.t();
    }
    cv::Mat values, vectors;
    if (!cv::eigen(cv::Mat(scatter), values, vectors)) {
        return false;
    }
    // cv::eigen sorts eigenvalues in descending order with eigenvectors as rows, so row 2 belongs
    // to the smallest. Dividing by s undoes the scaling of the first column.
    const double a0 = vectors.at<double>(2, 0) / s;
    const double b = vectors.at<double>(2, 1), c = vectors.at<double>(2, 2);
    const double d = -zMean * a0;
    // Points on a straight line leave no quadratic term, and the centre would go to infinity.
    if (std::abs(a0) < 1e-15) {
        return false;
    }
    // The eigenvector's sign does not matter, as a0, b, c and d flip together. Four points at (±2,
    // 0) and (0, ±2) give a0 = 0.25, b = c = 0, d = -1, hence radius 1 / 0.5 = 2.
    centre = cv::Point2d(-b / (2.0 * a0), -c / (2.0 * a0)) + mean;
    radius = std::sqrt(b * b + c * c - 4.0 * a0 * d) / (2.0 * std::abs(a0));
    return std::isfinite(centre.x) && std::isfinite(centre.y) && std::isfinite(radius) && radius > 0.0;
}

RobustFit fitRobust(const EdgeScan& scan, const CircleModel& start, const FittedModels* earlier) {
    RobustFit fit;
    fit.model = start;
    bool free[kParams];
    freeParams(start, free);
    int np = 0;
    int index[kParams];
    for (int r = 0; r < kParams; ++r) {
        if (free[r]) {
            index[np++] = r;
        }
    }
    const std::vector<RayRange> ranges = rayRanges(scan);
    Params p = toParams(start);
    double lambda = 1e-3;
    double scale = 0.0;
    double median = 0.0;  // the last iteration's, the next one's guess
    std::vector<double> band;
    // a holds the association under p throughout: after a step, only the
    // entries that may change are looked at again.
    Association a, trialResiduals;
    associate(scan, ranges, start, p, a);
    // Its entries, one per ray and edge with a candidate of the edge's
    // polarity, are the same under any parameters: too few stay too few.
    if (static_cast<int>(a.candidate.size()) < np + 3) {
        return fit;
    }
    const std::vector<AmbiguousEntry> ambiguous = ambiguousEntries(scan, ranges, start);
    trialResiduals.residual.resize(a.candidate.size());
    trialResiduals.centreDistance.resize(a.candidate.size());
    // Filled below the diagonal (in index order, which is ascending), mirrored.
    auto symmetrize = [&](Matx6& m) {
        for (int r = 0; r < kParams; ++r) {
            for (int k = r + 1; k < kParams; ++k) {
                m(r, k) = m(k, r);
            }
        }
    };
    auto fixUnused = [&](Matx6& m) {
        for (int r = 0; r < kParams; ++r) {
            if (!free[r]) {
                m(r, r) = 1.0;
            }
        }
    };
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        const std::vector<double>& e = a.residual;
        median = medianMagnitude(e, median, band);
        const double newScale = std::max(kMinScale, 1.4826 * median);
        const bool scaleSettled = std::abs(newScale - scale) < 0.01 * newScale;
        scale = newScale;
        const double c = kTukey * scale;

        Matx6 h = Matx6::zeros();
        Vec6 g = Vec6::all(0.0);
        double current = 0.0;
        switch (np) {
            case 3:
                current = reweightedNormals<3>(scan, a, p, index, c, h, g);
                break;
            case 4:
                current = reweightedNormals<4>(scan, a, p, index, c, h, g);
                break;
            case 5:
                current = reweightedNormals<5>(scan, a, p, index, c, h, g);
                break;
            default:
                current = reweightedNormals<6>(scan, a, p, index, c, h, g);
                break;
        }
        symmetrize(h);
        fixUnused(h);
        double stepLength = 0.0;
        bool improved = false;
        for (int attempt = 0; attempt < 12 && !improved; ++attempt) {
            Matx6 damped = h;
            for (int r = 0; r < kParams; ++r) {
                if (free[r]) {
                    damped(r, r) += lambda * std::max(h(r, r), 1e-9);
                }
            }
            Vec6 delta;
            if (!solveCholesky(damped, -g, delta)) {
                lambda *= 10.0;
                continue;
            }
            Params trial = p;
            for (int r = 0; r < kParams; ++r) {
                if (free[r]) {
                    trial.v[r] += delta[r];
                }
            }
            if (!finiteParams(trial) || trial.v[2] <= 0.0 || (free[3] && trial.v[3] <= 0.0) ||
                std::hypot(trial.v[4], trial.v[5]) > kMaxEllipticity) {
                lambda *= 10.0;
                continue;
            }
            if (cost(scan, a, trial, c, trialResiduals) <= current) {
                stepLength = std::sqrt(delta.dot(delta));
                p = trial;
                std::swap(a.residual, trialResiduals.residual);
                std::swap(a.centreDistance, trialResiduals.centreDistance);
                reassociate(scan, ambiguous, start, p, a);
                lambda = std::max(lambda / 3.0, 1e-9);
                improved = true;
            } else {
                lambda *= 4.0;
            }
        }
        if (improved && earlier != nullptr) {
            const CircleModel now = toModel(p, start);
            const auto beside = [&](const std::pair<CircleModel, double>& f) {
                return returnsTo(now, f.first, f.second);
            };
            if (std::any_of(earlier->begin(), earlier->end(), beside)) {
                fit.returned = true;
                return fit;
            }
        }
        const double converged = kConvergedShare * scale / std::sqrt(static_cast<double>(e.size()));
        if ((!improved || stepLength < converged) && scaleSettled) {
            break;
        }
    }

    fit.used = a.candidate;
    fit.residuals = a.residual;
    scale = std::max(kMinScale, 1.4826 * medianMagnitude(fit.residuals, median, band));
    const double c = kTukey * scale;

    // Sandwich covariance of the M-estimate: robust to the residuals' own
    // spread, and the geometry comes only from the samples kept. Its bread
    // is the loss's curvature, sum psi'(e) J^T J with psi'(e) = (1 - u^2)
    // (1 - 5 u^2) for the biweight, not sum w(e) J^T J: with w the sigma
    // came out 0.80-0.87 of the scatter on outlines of independent noise
    // (E[psi'] / E[w] = 0.83 for Gaussian residuals at kTukey). Where the
    // curvature is not positive definite (many residuals far out) the
    // weights' bread stands in.
    Matx6 bread = Matx6::zeros(), curvature = Matx6::zeros(), meat = Matx6::zeros();
    fit.weights.resize(a.candidate.size());
    int kept = 0;
    fit.loss = 0.0;
    for (size_t i = 0; i < a.candidate.size(); ++i) {
        const double w = tukeyWeight(fit.residuals[i], c);
        fit.weights[i] = w;
        fit.loss += tukeyLoss(fit.residuals[i], c);
        if (w == 0.0) {
            continue;
        }
        ++kept;
        double row[kParams];
        jacobianRow(scan, a, i, p, row);
        const double we = w * fit.residuals[i];
        const double u2 = (fit.residuals[i] / c) * (fit.residuals[i] / c);
        const double slope = (1.0 - u2) * (1.0 - 5.0 * u2);
        for (int r = 0; r < np; ++r) {
            for (int k = 0; k <= r; ++k) {
                const double rr = row[index[r]] * row[index[k]];
                bread(index[r], index[k]) += w * rr;
                curvature(index[r], index[k]) += slope * rr;
                meat(index[r], index[k]) += we * we * rr;
            }
        }
    }
    if (kept < np + 3) {
        return fit;
    }
    symmetrize(bread);
    symmetrize(curvature);
    symmetrize(meat);
    fixUnused(bread);
    fixUnused(curvature);
    bool invertible = true;
    Matx6 inverse = curvature.inv(cv::DECOMP_CHOLESKY, &invertible);
    if (!invertible) {
        invertible = true;
        inverse = bread.inv(cv::DECOMP_CHOLESKY, &invertible);
        if (!invertible) {
            return fit;
        }
    }
    fit.covariance = inverse * meat * inverse * (static_cast<double>(kept) / (kept - np));
    for (int r = 0; r < kParams; ++r) {
        for (int k = 0; k < kParams; ++k) {
            if (!free[r] || !free[k]) {
                fit.covariance(r, k) = 0.0;
            }
        }
    }
    fit.model = toModel(p, start);
    fit.scale = scale;
    fit.support = edgeSupport(scan, fit.model);
    fit.ok = finiteParams(p);
    return fit;
}

double noiseAlongOutline(const EdgeScan& scan, const RobustFit& fit, int lag) {
    std::vector<double> steps, edge;
    for (int g = 0; g < fit.model.edges; ++g) {
        edge.clear();
        for (size_t i = 0; i < fit.used.size(); ++i) {
            if (scan.candidates[fit.used[i]].sign == fit.model.sign[g]) {
                edge.push_back(fit.residuals[i]);
            }
        }
        for (size_t i = static_cast<size_t>(lag); i < edge.size(); ++i) {
            steps.push_back(edge[i] - edge[i - lag]);
        }
    }
    if (lag < 1 || steps.size() < 3) {
        return 0.0;
    }
    return 1.4826 * medianMagnitude(steps, 0.0, edge) / std::sqrt(2.0);
}

double modelReach(const CircleModel& model, int g, double theta) {
    if (!model.elliptic) {
        return model.radius[g];
    }
    const double d = 1.0 + model.ellipticity[0] * std::cos(2.0 * theta) + model.ellipticity[1] * std::sin(2.0 * theta);
    return model.radius[g] / std::sqrt(std::max(d, 1e-12));
}

// Semi-axes a >= b and the direction of a in radians, in [0, pi). Needs |e| below 1. Radius 10
// with (e1, e2) = (0.2, 0) gives a = 11.18, b = 9.13 and an angle of pi / 2.
void ellipseAxes(const CircleModel& model, double radius, double& a, double& b, double& angle) {
    const double e = model.elliptic ? std::hypot(model.ellipticity[0], model.ellipticity[1]) : 0.0;
    a = radius / std::sqrt(1.0 - e);
    b = radius / std::sqrt(1.0 + e);
    // R is smallest where e1 cos 2t + e2 sin 2t is largest: b lies there.
    angle = e > 0.0 ? 0.5 * std::atan2(model.ellipticity[1], model.ellipticity[0]) + 0.5 * kPi : 0.0;
    // An axis has no sense of direction, so pi folds to 0.
    angle = std::fmod(std::fmod(angle, kPi) + kPi, kPi);
}

int edgeSupport(const EdgeScan& scan, const CircleModel& model) {
    int support = 0;
    int lastRay[2] = {-1, -1};
    const Params p = toParams(model);
    // A circle's residual is the distance from its centre less the radius:
    // its band decides as the residual would, mostly without the root.
    const SupportBand bands[2] = {{model.centre, model.radius[0]}, {model.centre, model.radius[1]}};
    const auto near = [&](cv::Point2d q, int g) {
        return model.elliptic ? std::abs(pointResidual(q, g, p, nullptr)) < kSupportTolerance : bands[g].holds(q);
    };
    for (const EdgeCandidate& c : scan.candidates) {
        for (int g = 0; g < model.edges; ++g) {
            if (c.sign == model.sign[g] && c.ray != lastRay[g] && near(c.point, g)) {
                lastRay[g] = c.ray;
                ++support;
            }
        }
    }
    return support;
}

namespace {

std::vector<cv::Point2d> pointsOfSign(const EdgeScan& scan, int sign) {
    std::vector<cv::Point2d> points;
    for (const EdgeCandidate& c : scan.candidates) {
        if (c.sign == sign) {
            points.push_back(c.point);
        }
    }
    return points;
}

// Of two starts' fits, one is taken over the other for clearly more support
// (a fiftieth and a ray), or for as much (within a fiftieth) and a tighter
// scale.
constexpr double kClearlyMoreSupport = 1.02;
constexpr double kAsMuchSupport = 0.98;

// fit in place of best where it is better, as above.
void keepBetter(RobustFit& best, RobustFit&& fit) {
    if (!fit.ok) {
        return;
    }
    const bool clearlyMore = fit.support > best.support * kClearlyMoreSupport + 1;
    const bool asMuch = fit.support >= best.support * kAsMuchSupport;
    if (!best.ok || clearlyMore || (asMuch && fit.scale < best.scale)) {
        best = std::move(fit);
    }
}

// Whether the first start's fit leaves the others nothing to find: it holds
// an edge within a pixel on so many of the rays that have one of its
// polarity that no fit could have clearly more, and hardly a ray (a
// fiftieth, as noise puts a second peak there) holds a second edge of it,
// from which another outline of that polarity could be made (a staircase's
// other step, an object's rim). Another start could then only tie it, on
// the same edges, and be taken for a scale a hair tighter.
constexpr double kSecondEdgeShare = 0.02;

bool startsDecided(const RobustFit& first, const EdgeScan& scan, int sign) {
    if (!first.ok) {
        return false;
    }
    int rays = 0, doubled = 0, last = -1, ofSign = 0;
    for (const EdgeCandidate& c : scan.candidates) {
        if (c.sign != sign) {
            continue;
        }
        if (c.ray != last) {
            ++rays;
            ofSign = 0;
            last = c.ray;
        }
        doubled += ++ofSign == 2;
    }
    return rays <= first.support * kClearlyMoreSupport + 1 && doubled <= kSecondEdgeShare * rays;
}

// The starts' fits as they are made: the best of them (keepBetter), and
// each fit's model and scale, beside which a later start would come back to
// that fit (returnsTo) and is not fitted; a fit whose step comes beside one
// stops there, as it would end at it. Fits before the first start's
// (fitted[0 .. ends)) are where the starts are taken from, not where they
// end: only a step, not a start, is judged beside them.
struct StartFits {
    RobustFit best;
    FittedModels fitted;
    size_t ends = 0;

    // Whether the start came back to an earlier fit.
    bool fitFrom(const EdgeScan& scan, const CircleModel& start) {
        const auto beside = [&](const std::pair<CircleModel, double>& f) { return returnsTo(start, f.first, f.second); };
        if (std::any_of(fitted.begin() + static_cast<std::ptrdiff_t>(ends), fitted.end(), beside)) {
            return true;
        }
        RobustFit fit = fitRobust(scan, start, &fitted);
        if (!fit.ok) {
            return fit.returned;
        }
        fitted.emplace_back(fit.model, fit.scale);
        keepBetter(best, std::move(fit));
        return false;
    }
};

// OpenCV's ellipse (full axes, the first one's direction in degrees) as the
// model's (radius, e1, e2): semi-axes a >= b along phi give
// |e| = (a^2 - b^2) / (a^2 + b^2), radius = a sqrt(1 - |e|) and
// (e1, e2) = -|e| (cos 2 phi, sin 2 phi).
bool ellipseModel(const cv::RotatedRect& box, CircleModel& model) {
    // A 20 by 10 box at angle 0 gives a = 10, b = 5, |e| = 0.6, radius 6.32 and e1 = -0.6. The
    // model is left untouched when the box is refused.
    const double w = box.size.width / 2.0, h = box.size.height / 2.0;
    const double a = std::max(w, h), b = std::min(w, h);
    const double phi = (box.angle + (w >= h ? 0.0 : 90.0)) * kPi / 180.0;
    if (!(b > 0.0) || !std::isfinite(a) || !std::isfinite(phi)) {
        return false;
    }
    const double e = (a * a - b * b) / (a * a + b * b);
    // Flatter than 3 : 1, where fitRobust would turn down steps as well.
    if (e > kMaxEllipticity) {
        return false;
    }
    model.centre = cv::Point2d(box.center.x, box.center.y);
    model.radius[0] = a * std::sqrt(1.0 - e);
    model.ellipticity[0] = -e * std::cos(2.0 * phi);
    model.ellipticity[1] = -e * std::sin(2.0 * phi);
    model.elliptic = true;
    return true;
}

}  // namespace

RobustFit fitEllipseFromStarts(const EdgeScan& scan, int sign, const RobustFit& circle, const CircleMark& mark,
                               bool circleUnlessApart) {
    CircleModel fromCircle;
    fromCircle.centre = cv::Point2d(mark.x, mark.y);
    fromCircle.radius[0] = mark.radius;
    fromCircle.sign[0] = sign;
    if (circle.ok) {
        fromCircle = circle.model;
    }
    fromCircle.elliptic = true;
    StartFits fits;
    if (circleUnlessApart && circle.ok) {
        fits.fitted.emplace_back(circle.model, circle.scale);
        fits.ends = 1;
    }
    fits.fitFrom(scan, fromCircle);
    if (startsDecided(fits.best, scan, sign)) {
        return fits.best;
    }
    // Where the circle followed only part of a flattened outline (the ends
    // of its major axis curve tightly), the algebraic ellipse of the
    // polarity's edges starts from the whole of it.
    std::vector<cv::Point2f> points;
    for (const cv::Point2d& p : pointsOfSign(scan, sign)) {
        points.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    }
    CircleModel algebraic = fromCircle;
    if (points.size() >= 5 && ellipseModel(cv::fitEllipseAMS(points), algebraic) &&
        plausible(algebraic.centre, algebraic.radius[0], mark)) {
        fits.fitFrom(scan, algebraic);
    }
    return fits.best;
}

RobustFit fitFromStarts(const EdgeScan& scan, int sign, const CircleMark& mark) {
    CircleModel fromMark;
    fromMark.centre = cv::Point2d(mark.x, mark.y);
    fromMark.radius[0] = mark.radius;
    fromMark.sign[0] = sign;
    StartFits fits;
    fits.fitFrom(scan, fromMark);
    if (startsDecided(fits.best, scan, sign)) {
        return fits.best;
    }
    const std::vector<cv::Point2d> points = pointsOfSign(scan, sign);
    CircleModel algebraic = fromMark;
    if (taubinFit(points, algebraic.centre, algebraic.radius[0]) &&
        plausible(algebraic.centre, algebraic.radius[0], mark)) {
        fits.fitFrom(scan, algebraic);
    }
    CircleModel consensus = fromMark;
    if (ransacStart(points, mark, consensus)) {
        fits.fitFrom(scan, consensus);
    }
    return fits.best;
}

}  // namespace calicenter::measure::detail

namespace calicenter::measure {

// Returns false and leaves circle as it was when the points are collinear, coincide or are not
// finite.
bool circleThroughPoints(cv::Point2d a, cv::Point2d b, cv::Point2d c, CircleMark& circle) {
    // The centre relative to a, from the two perpendicular bisectors: the
    // differences keep their digits where the coordinates are large.
    const double bx = b.x - a.x, by = b.y - a.y;
    const double cx = c.x - a.x, cy = c.y - a.y;
    const double d = 2.0 * (bx * cy - by * cx);
    const double scale = std::max({std::hypot(bx, by), std::hypot(cx, cy), 1e-12});
    // The bound grows with the square of the points' spread, as d does, so the test is the same at
    // any size; in this form it refuses NaN too.
    if (!(std::abs(d) >= 1e-9 * scale * scale)) {
        return false;
    }
    const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    // For (0, 0), (2, 0) and (0, 2), d is 8 and the centre (1, 1), with radius 1.41.
    const double ux = (cy * b2 - by * c2) / d;
    const double uy = (bx * c2 - cx * b2) / d;
    const CircleMark found{a.x + ux, a.y + uy, std::hypot(ux, uy)};
    if (!std::isfinite(found.x) || !std::isfinite(found.y) || !std::isfinite(found.radius)) {
        return false;
    }
    circle = found;
    return true;
}

}  // namespace calicenter::measure

#include "measure/measure_detail.h"

#include <algorithm>
#include <cmath>

namespace calicenter::measure::detail {

namespace {

constexpr int kMaxIterations = 60;
constexpr double kTukey = 4.685;     // 95 % efficiency at Gaussian residuals
constexpr double kMinScale = 0.03;   // px: below this, residuals are rounding, not noise
constexpr int kRansacTrials = 200;
constexpr int kRansacProbes = 400;

struct RayRange {
    int begin, end;
};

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

// Parameters: centre x, y, then one radius per edge.
struct Params {
    double v[4] = {0, 0, 0, 0};
};

Params toParams(const CircleModel& m) {
    return {{m.centre.x, m.centre.y, m.radius[0], m.radius[1]}};
}

struct Association {
    std::vector<int> candidate;
    std::vector<int> edge;
};

// Per ray and edge, the candidate of the edge's polarity nearest the circle.
Association associate(const EdgeScan& scan, const std::vector<RayRange>& ranges, const CircleModel& model,
                      const Params& p) {
    Association a;
    for (const RayRange& range : ranges) {
        for (int g = 0; g < model.edges; ++g) {
            int best = -1;
            double bestDistance = 0.0;
            for (int i = range.begin; i < range.end; ++i) {
                const EdgeCandidate& c = scan.candidates[i];
                if (c.sign != model.sign[g]) {
                    continue;
                }
                const double d = std::abs(distance(c.point, {p.v[0], p.v[1]}) - p.v[2 + g]);
                if (best < 0 || d < bestDistance) {
                    best = i;
                    bestDistance = d;
                }
            }
            if (best >= 0) {
                a.candidate.push_back(best);
                a.edge.push_back(g);
            }
        }
    }
    return a;
}

double residual(const EdgeScan& scan, const Association& a, size_t i, const Params& p) {
    const cv::Point2d& q = scan.candidates[a.candidate[i]].point;
    return distance(q, {p.v[0], p.v[1]}) - p.v[2 + a.edge[i]];
}

double medianAbs(std::vector<double> values) {
    for (double& v : values) {
        v = std::abs(v);
    }
    auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

double tukeyWeight(double e, double c) {
    const double u = e / c;
    return std::abs(u) < 1.0 ? (1.0 - u * u) * (1.0 - u * u) : 0.0;
}

double tukeyLoss(double e, double c) {
    const double u = e / c;
    const double v = std::abs(u) < 1.0 ? 1.0 - u * u : 0.0;
    return c * c / 6.0 * (1.0 - v * v * v);
}

double cost(const EdgeScan& scan, const Association& a, const Params& p, double c) {
    double sum = 0.0;
    for (size_t i = 0; i < a.candidate.size(); ++i) {
        sum += tukeyLoss(residual(scan, a, i, p), c);
    }
    return sum;
}

// Row of the Jacobian of the residual with respect to the parameters.
void jacobianRow(const EdgeScan& scan, const Association& a, size_t i, const Params& p, double row[4]) {
    const cv::Point2d& q = scan.candidates[a.candidate[i]].point;
    const double dx = q.x - p.v[0], dy = q.y - p.v[1];
    const double d = std::max(std::sqrt(dx * dx + dy * dy), 1e-12);
    row[0] = -dx / d;
    row[1] = -dy / d;
    row[2] = a.edge[i] == 0 ? -1.0 : 0.0;
    row[3] = a.edge[i] == 1 ? -1.0 : 0.0;
}

bool finiteParams(const Params& p, int count) {
    for (int k = 0; k < count; ++k) {
        if (!std::isfinite(p.v[k])) {
            return false;
        }
    }
    return true;
}

bool plausible(cv::Point2d centre, double radius, const CircleMark& mark) {
    return radius > 0.5 * mark.radius && radius < 2.0 * mark.radius &&
           distance(centre, cv::Point2d(mark.x, mark.y)) < 0.6 * mark.radius;
}

// The circle through three edge points that most others agree with.
bool ransacStart(const std::vector<cv::Point2d>& points, const CircleMark& mark, CircleModel& model) {
    if (points.size() < 3) {
        return false;
    }
    cv::RNG rng(0x5eed);
    const size_t stride = std::max<size_t>(1, points.size() / kRansacProbes);
    int bestCount = 0;
    cv::Point2d bestCentre;
    double bestRadius = 0.0;
    const int n = static_cast<int>(points.size());
    for (int trial = 0; trial < kRansacTrials; ++trial) {
        const int i = rng.uniform(0, n), j = rng.uniform(0, n), k = rng.uniform(0, n);
        CircleMark circle;
        if (i == j || j == k || i == k || !circleThroughPoints(points[i], points[j], points[k], circle)) {
            continue;
        }
        const cv::Point2d centre(circle.x, circle.y);
        const double radius = circle.radius;
        if (!plausible(centre, radius, mark)) {
            continue;
        }
        int count = 0;
        for (size_t q = 0; q < points.size(); q += stride) {
            count += std::abs(distance(points[q], centre) - radius) < kSupportTolerance;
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
    std::vector<cv::Point2d> agreeing;
    for (const cv::Point2d& q : points) {
        if (std::abs(distance(q, bestCentre) - bestRadius) < kSupportTolerance) {
            agreeing.push_back(q);
        }
    }
    if (!taubinFit(agreeing, model.centre, model.radius[0])) {
        model.centre = bestCentre;
        model.radius[0] = bestRadius;
    }
    return true;
}

}  // namespace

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
    const double a0 = vectors.at<double>(2, 0) / s;
    const double b = vectors.at<double>(2, 1), c = vectors.at<double>(2, 2);
    const double d = -zMean * a0;
    if (std::abs(a0) < 1e-15) {
        return false;
    }
    centre = cv::Point2d(-b / (2.0 * a0), -c / (2.0 * a0)) + mean;
    radius = std::sqrt(b * b + c * c - 4.0 * a0 * d) / (2.0 * std::abs(a0));
    return std::isfinite(centre.x) && std::isfinite(centre.y) && std::isfinite(radius) && radius > 0.0;
}

RobustFit fitRobust(const EdgeScan& scan, const CircleModel& start) {
    RobustFit fit;
    fit.model = start;
    const int np = 2 + start.edges;
    const std::vector<RayRange> ranges = rayRanges(scan);
    Params p = toParams(start);
    double lambda = 1e-3;
    double scale = 0.0;
    Association a;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        a = associate(scan, ranges, start, p);
        if (static_cast<int>(a.candidate.size()) < np + 3) {
            return fit;
        }
        std::vector<double> e(a.candidate.size());
        for (size_t i = 0; i < e.size(); ++i) {
            e[i] = residual(scan, a, i, p);
        }
        const double newScale = std::max(kMinScale, 1.4826 * medianAbs(e));
        const bool scaleSettled = std::abs(newScale - scale) < 0.01 * newScale;
        scale = newScale;
        const double c = kTukey * scale;

        cv::Matx44d h = cv::Matx44d::zeros();
        cv::Vec4d g(0, 0, 0, 0);
        double current = 0.0;
        for (size_t i = 0; i < e.size(); ++i) {
            const double w = tukeyWeight(e[i], c);
            current += tukeyLoss(e[i], c);
            if (w == 0.0) {
                continue;
            }
            double row[4];
            jacobianRow(scan, a, i, p, row);
            for (int r = 0; r < np; ++r) {
                g[r] += w * row[r] * e[i];
                for (int k = 0; k < np; ++k) {
                    h(r, k) += w * row[r] * row[k];
                }
            }
        }
        for (int r = np; r < 4; ++r) {
            h(r, r) = 1.0;
        }
        double stepLength = 0.0;
        bool improved = false;
        for (int attempt = 0; attempt < 12 && !improved; ++attempt) {
            cv::Matx44d damped = h;
            for (int r = 0; r < np; ++r) {
                damped(r, r) += lambda * std::max(h(r, r), 1e-9);
            }
            cv::Vec4d delta;
            if (!cv::solve(damped, -g, delta, cv::DECOMP_CHOLESKY)) {
                lambda *= 10.0;
                continue;
            }
            Params trial = p;
            for (int r = 0; r < np; ++r) {
                trial.v[r] += delta[r];
            }
            if (!finiteParams(trial, np) || trial.v[2] <= 0.0 || (np == 4 && trial.v[3] <= 0.0)) {
                lambda *= 10.0;
                continue;
            }
            if (cost(scan, a, trial, c) <= current) {
                stepLength = std::sqrt(delta.dot(delta));
                p = trial;
                lambda = std::max(lambda / 3.0, 1e-9);
                improved = true;
            } else {
                lambda *= 4.0;
            }
        }
        if ((!improved || stepLength < 1e-6) && scaleSettled) {
            break;
        }
    }

    a = associate(scan, ranges, start, p);
    if (static_cast<int>(a.candidate.size()) < np + 3) {
        return fit;
    }
    fit.used = a.candidate;
    fit.residuals.resize(a.candidate.size());
    for (size_t i = 0; i < a.candidate.size(); ++i) {
        fit.residuals[i] = residual(scan, a, i, p);
    }
    scale = std::max(kMinScale, 1.4826 * medianAbs(fit.residuals));
    const double c = kTukey * scale;

    // Sandwich covariance of the reweighted fit: robust to the residuals'
    // own spread, and the geometry comes only from the samples kept.
    cv::Matx44d bread = cv::Matx44d::zeros(), meat = cv::Matx44d::zeros();
    fit.weights.resize(a.candidate.size());
    int kept = 0;
    for (size_t i = 0; i < a.candidate.size(); ++i) {
        const double w = tukeyWeight(fit.residuals[i], c);
        fit.weights[i] = w;
        if (w == 0.0) {
            continue;
        }
        ++kept;
        double row[4];
        jacobianRow(scan, a, i, p, row);
        const double we = w * fit.residuals[i];
        for (int r = 0; r < np; ++r) {
            for (int k = 0; k < np; ++k) {
                bread(r, k) += w * row[r] * row[k];
                meat(r, k) += we * we * row[r] * row[k];
            }
        }
    }
    if (kept < np + 3) {
        return fit;
    }
    for (int r = np; r < 4; ++r) {
        bread(r, r) = 1.0;
    }
    bool invertible = true;
    const cv::Matx44d inverse = bread.inv(cv::DECOMP_CHOLESKY, &invertible);
    if (!invertible) {
        return fit;
    }
    fit.covariance = inverse * meat * inverse * (static_cast<double>(kept) / (kept - np));
    for (int r = np; r < 4; ++r) {
        fit.covariance(r, r) = 0.0;
    }
    fit.model.centre = cv::Point2d(p.v[0], p.v[1]);
    fit.model.radius[0] = p.v[2];
    fit.model.radius[1] = start.edges == 2 ? p.v[3] : 0.0;
    fit.scale = scale;
    fit.support = edgeSupport(scan, fit.model);
    fit.ok = finiteParams(p, np);
    return fit;
}

int edgeSupport(const EdgeScan& scan, const CircleModel& model) {
    int support = 0;
    int lastRay[2] = {-1, -1};
    for (const EdgeCandidate& c : scan.candidates) {
        const double d = distance(c.point, model.centre);
        for (int g = 0; g < model.edges; ++g) {
            if (c.sign == model.sign[g] && c.ray != lastRay[g] && std::abs(d - model.radius[g]) < kSupportTolerance) {
                lastRay[g] = c.ray;
                ++support;
            }
        }
    }
    return support;
}

RobustFit fitFromStarts(const EdgeScan& scan, int sign, const CircleMark& mark) {
    std::vector<cv::Point2d> points;
    for (const EdgeCandidate& c : scan.candidates) {
        if (c.sign == sign) {
            points.push_back(c.point);
        }
    }
    std::vector<CircleModel> starts;
    CircleModel fromMark;
    fromMark.centre = cv::Point2d(mark.x, mark.y);
    fromMark.radius[0] = mark.radius;
    fromMark.sign[0] = sign;
    starts.push_back(fromMark);
    CircleModel algebraic = fromMark;
    if (taubinFit(points, algebraic.centre, algebraic.radius[0]) &&
        plausible(algebraic.centre, algebraic.radius[0], mark)) {
        starts.push_back(algebraic);
    }
    CircleModel consensus = fromMark;
    if (ransacStart(points, mark, consensus)) {
        starts.push_back(consensus);
    }

    RobustFit best;
    for (const CircleModel& start : starts) {
        RobustFit fit = fitRobust(scan, start);
        if (!fit.ok) {
            continue;
        }
        const bool clearlyMore = fit.support > best.support * 1.02 + 1;
        const bool asMuch = fit.support >= best.support * 0.98;
        if (!best.ok || clearlyMore || (asMuch && fit.scale < best.scale)) {
            best = std::move(fit);
        }
    }
    return best;
}

}  // namespace calicenter::measure::detail

namespace calicenter::measure {

bool circleThroughPoints(cv::Point2d a, cv::Point2d b, cv::Point2d c, CircleMark& circle) {
    // The centre relative to a, from the two perpendicular bisectors: the
    // differences keep their digits where the coordinates are large.
    const double bx = b.x - a.x, by = b.y - a.y;
    const double cx = c.x - a.x, cy = c.y - a.y;
    const double d = 2.0 * (bx * cy - by * cx);
    const double scale = std::max({std::hypot(bx, by), std::hypot(cx, cy), 1e-12});
    if (!(std::abs(d) >= 1e-9 * scale * scale)) {
        return false;
    }
    const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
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

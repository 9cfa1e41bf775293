#include "measure/measure_detail.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace calicenter::measure::detail {

// Why the edges are re-located by a fitted profile: the peak of a smoothed
// derivative sits on the edge only when the step stands on one flat or
// evenly sloping background. Where the light falls off across the edge the
// contrast itself changes along the ray (the step's bright side slopes
// differently from its dark side) and the peak moves towards the brighter
// side by about 2 (dC/dt / C) s^2, s the width of blur and smoothing
// together: some hundredths of a pixel under a +-30 % ramp, and the shift
// follows the ramp's direction round the circle, so it moves the centre. A
// disk brighter than the frame can hold is clipped: its derivative peaks
// where the clipped profile is steepest, well off the edge. A second edge
// a few pixels away adds its derivative's tail to the peak's. The profile
// below models all three, so that none of them moves the edge found.

namespace {

constexpr double kSqrtHalf = 0.70710678118654752440;
constexpr double kInvSqrt2Pi = 0.39894228040143267794;

double stepProfile(double z) { return 0.5 * std::erfc(-z * kSqrtHalf); }

// The step's share Phi(z) and its density phi(z) together, from the one
// exponential both need: Phi(-|z|) = erfc(x) / 2 = Q(t) exp(-x^2) / 2,
// x = |z| / sqrt 2, t = 1 / (1 + p x), Q a polynomial of degree 10 in t
// without a constant term, fitted to erfc(x) exp(x^2) by least squares
// weighted by exp(-x^2) on [0, 6.5]. Its error in erfc is below 1.7e-12 for
// every x (beyond 6.5 erfc and Q's share both fall below 1e-18) and in its
// derivative below 3e-10: times a step of a thousand grey levels a billionth
// of a level, where the frames hold whole levels and their noise. The lab's
// centres moved by less than 1e-12 px; the pair costs two thirds of the
// library's erfc and exp.
constexpr double kErfcP = 0.47047;
constexpr double kErfcPolynomial[] = {0.26463342715972793,  0.2774041168953195,  0.1562737632522877,
                                      0.4881554970962938,   -0.6781066215787684, 1.3001214618657186,
                                      -1.3892143301795032,  0.7835920008209468,  -0.23168518637371552,
                                      0.028825871043257845};

void stepShares(double z, double& phi, double& density) {
    const double e = std::exp(-0.5 * z * z);
    density = kInvSqrt2Pi * e;
    const double t = 1.0 / (1.0 + kErfcP * kSqrtHalf * std::abs(z));
    // Q(t) by Estrin's scheme: pairs of terms, then powers of t, the chain
    // of dependent products half as long as Horner's.
    const double* c = kErfcPolynomial;
    const double t2 = t * t, t4 = t2 * t2, t8 = t4 * t4;
    const double low = (c[0] + c[1] * t) + (c[2] + c[3] * t) * t2;
    const double high = (c[4] + c[5] * t) + (c[6] + c[7] * t) * t2;
    const double sum = t * ((low + high * t4) + (c[8] + c[9] * t) * t8);
    const double tail = 0.5 * sum * e;
    phi = z >= 0.0 ? 1.0 - tail : tail;
}

constexpr int kMaxIterations = 10;
constexpr double kConverged = 1e-4;  // px of edge movement per iteration
constexpr double kWidthConverged = 1e-3;  // px of the width's, where it is fitted
// A fit that moves the edge further than this from the derivative's peak
// has found some other structure; the peak is kept.
constexpr double kMaxMove = 1.5;
constexpr double kMinWidth = 0.3, kMaxWidth = 4.0;  // px: the blur the model believes

// Solves the normal equations h x = g on the unknowns listed in index (the
// others are held and their x set to zero), by Cholesky on just those: a
// profile's fit frees two to six of its eight parameters, and factoring the
// whole matrix with the held ones on an identity cost more than the fit's
// other arithmetic. False where h is not positive definite on them. The
// diagonal is read as h(a, a) diagonalScale + diagonalShift: Levenberg-
// Marquardt's damping, applied to the free unknowns only as they are read,
// where a damped copy of the whole matrix cost as much as the solve.
// The Cholesky factor l of h on the unknowns listed in index, its diagonal
// read as solveFree's below; false where h is not positive definite on them.
// Count is int, or std::integral_constant where the count is known as the
// code is compiled (an edge-and-level fit's two), which unrolls the loops.
template <int N, class Count = int>
bool choleskyFree(const cv::Matx<double, N, N>& h, const int* index, Count m, double (&l)[N][N], double diagonalScale,
                  double diagonalShift) {
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j <= i; ++j) {
            double sum = i == j ? h(index[i], index[i]) * diagonalScale + diagonalShift : h(index[i], index[j]);
            for (int k = 0; k < j; ++k) {
                sum -= l[i][k] * l[j][k];
            }
            if (i == j) {
                if (!(sum > 0.0)) {
                    return false;
                }
                l[i][i] = std::sqrt(sum);
            } else {
                l[i][j] = sum / l[j][j];
            }
        }
    }
    return true;
}

template <int N, class Count>
bool solveFreeOf(const cv::Matx<double, N, N>& h, const cv::Vec<double, N>& g, const int* index, Count m,
                 cv::Vec<double, N>& x, double diagonalScale, double diagonalShift) {
    double l[N][N], y[N];
    if (!choleskyFree(h, index, m, l, diagonalScale, diagonalShift)) {
        return false;
    }
    for (int i = 0; i < m; ++i) {
        double sum = g[index[i]];
        for (int k = 0; k < i; ++k) {
            sum -= l[i][k] * y[k];
        }
        y[i] = sum / l[i][i];
    }
    x = cv::Vec<double, N>::all(0.0);
    for (int i = m - 1; i >= 0; --i) {
        double sum = y[i];
        for (int k = i + 1; k < m; ++k) {
            sum -= l[k][i] * x[index[k]];
        }
        x[index[i]] = sum / l[i][i];
    }
    return true;
}

template <int N>
bool solveFree(const cv::Matx<double, N, N>& h, const cv::Vec<double, N>& g, const int* index, int m,
               cv::Vec<double, N>& x, double diagonalScale = 1.0, double diagonalShift = 0.0) {
    if (m == 2) {
        return solveFreeOf(h, g, index, std::integral_constant<int, 2>{}, x, diagonalScale, diagonalShift);
    }
    return solveFreeOf(h, g, index, m, x, diagonalScale, diagonalShift);
}

using ProfileMatx = cv::Matx<double, kProfileParams, kProfileParams>;
using ProfileVec = cv::Vec<double, kProfileParams>;

// The fit's normal equations at a point: J^T J (its lower triangle over the
// free parameters) and J^T r.
struct NormalEquations {
    ProfileMatx h = ProfileMatx::zeros();
    ProfileVec g = ProfileVec::all(0.0);
};

constexpr double kInitialDamping = 1e-3, kMinDamping = 1e-7;
// Added to the damped diagonal, so that an unknown no sample moves (its
// column all zeros) leaves the solve positive definite.
constexpr double kDiagonalFloor = 1e-12;
constexpr int kMaxAttempts = 6;  // damped steps tried per iteration

// A probe of the blur's width (ProfileFitRequest::widthProbe) is one of a
// dozen whose median is taken: it converges once a step moves its width and
// its edge by less than this share of their standard errors (which moves
// the probe's variance by a hundredth), where these exceed the fixed
// tolerances. On a faint step under noise the cost is flat across tenths of
// a pixel of width, and the fixed tolerances kept most probes stepping
// about in it for every iteration allowed.
constexpr double kProbeConvergedShare = 0.1;

struct Tolerances {
    double edge = kConverged, width = kWidthConverged;
};

// The tolerances at the fit's point: the fixed ones, or for a probe of
// samples samples those from its standard errors where they are larger: the
// residuals' variance from the cost, and the inverse's diagonal at the edge
// and the width from one Cholesky factor of h on the free unknowns, as the
// squared norms of columns of the factor's inverse.
Tolerances tolerancesAt(const NormalEquations& at, double cost, const int* freeIndex, int freeCount, int probeSamples) {
    Tolerances t;
    if (probeSamples <= freeCount) {
        return t;
    }
    double l[kProfileParams][kProfileParams];
    if (!choleskyFree(at.h, freeIndex, freeCount, l, 1.0, kDiagonalFloor)) {
        return t;
    }
    // h^-1 = L^-T L^-1, so (h^-1)_aa = |L^-1 e_a|^2: L^-1's column a, by
    // forward substitution from the unit vector (nought above a).
    const double variance = cost / (probeSamples - freeCount);
    for (int a = 0; a < freeCount; ++a) {
        if (freeIndex[a] != kEdge && freeIndex[a] != kWidth) {
            continue;
        }
        double y[kProfileParams], squares = 0.0;
        for (int i = a; i < freeCount; ++i) {
            double sum = i == a ? 1.0 : 0.0;
            for (int k = a; k < i; ++k) {
                sum -= l[i][k] * y[k];
            }
            y[i] = sum / l[i][i];
        }
        for (int i = a; i < freeCount; ++i) {
            squares += y[i] * y[i];
        }
        double& tolerance = freeIndex[a] == kEdge ? t.edge : t.width;
        tolerance = std::max(tolerance, kProbeConvergedShare * std::sqrt(variance * squares));
    }
    return t;
}

// Levenberg-Marquardt from p, where the cost is current and the normal
// equations are at: normal(q, at) takes the cost at q and leaves its normal
// equations in at. Ends where a step would move the edge (and, fitting it,
// the width) by less than the convergence asks. probeSamples: for a probe of
// the blur's width, its samples' count; zero otherwise.
template <class Normal>
void levenbergMarquardt(ProfileParams& p, double& current, NormalEquations& at, const int* freeIndex, int freeCount,
                        bool fitWidth, int probeSamples, Normal&& normal) {
    double lambda = kInitialDamping;
    bool converged = false;
    // The point's equations and a trial's, swapped by their places as a
    // trial is taken: copying the two matrices cost a clipped ray's fit more
    // than solving them. at holds either at the end.
    NormalEquations trialEquations;
    NormalEquations* point = &at;
    NormalEquations* trialAt = &trialEquations;
    for (int iteration = 0; iteration < kMaxIterations && !converged; ++iteration) {
        bool improved = false;
        const Tolerances tolerance = tolerancesAt(*point, current, freeIndex, freeCount, probeSamples);
        for (int attempt = 0; attempt < kMaxAttempts && !improved; ++attempt) {
            ProfileVec delta;
            if (!solveFree(point->h, point->g, freeIndex, freeCount, delta, 1.0 + lambda, kDiagonalFloor)) {
                lambda *= 10.0;
                continue;
            }
            // A probe's width held at a bound that the step would push
            // further past it makes a fit the probe refuses (fitAccepted):
            // it ends there. On the lab's faint steps under noise a third of
            // the probes' widths ran to the bound so, and spent the most
            // iterations dithering against it.
            if (probeSamples > 0 && ((p.v[kWidth] <= kMinWidth && delta[kWidth] < 0.0) ||
                                     (p.v[kWidth] >= kMaxWidth && delta[kWidth] > 0.0))) {
                converged = true;
                break;
            }
            // A step that would move the edge (and the width) by less than
            // the fit is asked for ends it where it is, without taking the
            // model once more to see it taken.
            if (std::abs(delta[kEdge]) < tolerance.edge && (!fitWidth || std::abs(delta[kWidth]) < tolerance.width)) {
                converged = true;
                break;
            }
            ProfileParams trial = p;
            for (int a = 0; a < freeCount; ++a) {
                trial.v[freeIndex[a]] += delta[freeIndex[a]];
            }
            trial.v[kWidth] = std::clamp(trial.v[kWidth], kMinWidth, kMaxWidth);
            const double cost = normal(trial, *trialAt);
            if (std::isfinite(cost) && cost <= current) {
                converged = std::abs(trial.v[kEdge] - p.v[kEdge]) < tolerance.edge &&
                            (!fitWidth || std::abs(trial.v[kWidth] - p.v[kWidth]) < tolerance.width);
                p = trial;
                std::swap(point, trialAt);
                current = cost;
                lambda = std::max(lambda / 4.0, kMinDamping);
                improved = true;
            } else {
                lambda *= 8.0;
            }
        }
        if (!improved) {
            converged = true;
        }
    }
}

// The residual's vector of derivatives and its value at one sample.
struct Row {
    double j[kProfileParams];
    double model;
    bool clipped;
};

}  // namespace

namespace {

// The model's value from where the steps stand at the sample: u = t - edge,
// phi and phiN the steps' share there. These do not depend on the levels,
// so a fit of the levels alone reuses them.
// A step lit by a light that changes linearly along the ray, then blurred:
// the blur of u H(u) is width (z Phi + density) (`lit`), which puts the
// slope's share of the step a little ahead of the edge.
double profileValue(const ProfileParams& p, double u, double phi, double lit, double phiN) {
    double value = p.v[kLevel] + p.v[kSlope] * u + p.v[kContrast] * phi + p.v[kContrastSlope] * lit;
    if (p.neighbour) {
        value += p.v[kNeighbourContrast] * phiN;
    }
    return value;
}

}  // namespace

void tapPixelsOf(const std::vector<PixelTaps>& taps, TapPixels& out) {
    out.ts.clear();
    out.of.resize(taps.size());
    for (size_t i = 0; i < taps.size(); ++i) {
        // A sample in the same pixel cell as the last (every other one, at
        // half a pixel apart) reads the same pixels.
        if (i > 0 && std::equal(std::begin(taps[i].t), std::end(taps[i].t), std::begin(taps[i - 1].t))) {
            out.of[i] = out.of[i - 1];
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            const double t = taps[i].t[k];
            int at = -1;
            if (i > 0) {
                for (int j = 0; j < 4 && at < 0; ++j) {
                    if (taps[i - 1].t[j] == t) {
                        at = out.of[i - 1][j];
                    }
                }
            }
            for (int j = 0; j < k && at < 0; ++j) {
                if (taps[i].t[j] == t) {
                    at = out.of[i][j];
                }
            }
            if (at < 0) {
                at = static_cast<int>(out.ts.size());
                out.ts.push_back(t);
            }
            out.of[i][k] = at;
        }
    }
}

namespace {

// What the model takes from where its steps stand at a sample: it depends on
// the edges and the width alone, the model being linear in the levels, the
// slopes and the heights, so a fit that changes only those reuses it.
struct StepBasis {
    double u, z, phi, dens, lit, zn, phiN, densN;
};

void stepBasis(const ProfileParams& p, double t, StepBasis& b) {
    const double w = p.v[kWidth];
    b.u = t - p.v[kEdge];
    b.z = b.u / w;
    stepShares(b.z, b.phi, b.dens);
    b.lit = w * (b.z * b.phi + b.dens);
    b.phiN = b.densN = b.zn = 0.0;
    if (p.neighbour) {
        b.zn = (t - p.v[kNeighbourEdge]) / w;
        stepShares(b.zn, b.phiN, b.densN);
    }
}

double modelFromBasis(const ProfileParams& p, const StepBasis& b, double* gradient) {
    const double value = profileValue(p, b.u, b.phi, b.lit, b.phiN);
    if (gradient != nullptr) {
        const double w = p.v[kWidth];
        const double c0 = p.v[kContrast], c1 = p.v[kContrastSlope];
        gradient[kEdge] = -p.v[kSlope] - c1 * b.phi - c0 * b.dens / w;
        gradient[kLevel] = 1.0;
        gradient[kSlope] = b.u;
        gradient[kContrast] = b.phi;
        gradient[kContrastSlope] = b.lit;
        gradient[kWidth] = -c0 * b.dens * b.z / w + c1 * b.dens - p.v[kNeighbourContrast] * b.densN * b.zn / w;
        gradient[kNeighbourEdge] = -p.v[kNeighbourContrast] * b.densN / w;
        gradient[kNeighbourContrast] = b.phiN;
    }
    return value;
}

}  // namespace

double profileModel(const ProfileParams& p, double t, double* gradient) {
    StepBasis b;
    stepBasis(p, t, b);
    return modelFromBasis(p, b, gradient);
}

namespace {

// Whether a fit ended on a step of the request's sign, near where it
// started and with a blur inside the model's range.
bool fitAccepted(const ProfileParams& p, const ProfileFitRequest& request) {
    const double sign = request.sign >= 0 ? 1.0 : -1.0;
    return std::isfinite(p.v[kEdge]) && std::abs(p.v[kEdge] - request.edge) <= kMaxMove &&
           sign * p.v[kContrast] > 0.0 && p.v[kWidth] > kMinWidth && p.v[kWidth] < kMaxWidth;
}

// fitProfileIn's per-pixel and per-sample tables: a clipped outline's rays
// are fitted one after another, some five hundred of a few dozen samples
// each, and an outline's probes some dozens of a dozen samples each;
// allocating the tables afresh for each fit cost more than filling them.
struct EdgeAndLevelBuffers {
    TapPixels pixels;
    std::vector<double> held;
    // The general fit's: the model and its gradient at each pixel position,
    // where the steps stand there, and each sample's residual row.
    std::vector<double> pixelModel;
    std::vector<std::array<double, kProfileParams>> pixelGradient;
    std::vector<StepBasis> basis;
    std::vector<Row> rows;
    // Where the basis was last taken: its pixel positions, whether it holds a
    // neighbour's step, and the edge, width and neighbour's edge. An
    // outline's contrast probes mostly sample the same places about their
    // edge with one width, and find the basis there as the last one left it.
    std::vector<double> basisTs;
    bool basisNeighbour = false;
    double basisAt[3] = {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0};
};

// fitProfile's commonest request: a clipped ray's edge and level free, the
// step's height, the light's slopes and the blur held (the shared step's
// rays and every ray of a clipped outline ask for it). The same start and
// the same Levenberg-Marquardt, with the model's held part taken once per
// pixel position and the normal equations of the two unknowns only.
ProfileFit fitEdgeAndLevel(const std::vector<double>& values, const ProfileFitRequest& request,
                           const std::vector<PixelTaps>& taps, const int* freeIndex, ProfileParams p,
                           EdgeAndLevelBuffers& buffers) {
    ProfileFit out;
    const int n = static_cast<int>(values.size());
    const TapPixels& pixels = buffers.pixels;
    tapPixelsOf(taps, buffers.pixels);
    const size_t count = pixels.ts.size();
    // Per pixel position, the model without its level, its derivative by
    // the edge, the step's share and the lit ramp's (the derivatives by the
    // held height and contrast slope) and its derivative by the held width.
    constexpr int kHeld = 5;
    std::vector<double>& held = buffers.held;
    held.resize(kHeld * count);
    auto steps = [&](const ProfileParams& q) {
        const double w = q.v[kWidth], c0 = q.v[kContrast], c1 = q.v[kContrastSlope], slope = q.v[kSlope];
        for (size_t u = 0; u < count; ++u) {
            const double along = pixels.ts[u] - q.v[kEdge], z = along / w;
            double phi = 0.0, dens = 0.0;
            stepShares(z, phi, dens);
            const double lit = w * (z * phi + dens);
            double* h = &held[kHeld * u];
            h[0] = slope * along + c0 * phi + c1 * lit;
            h[1] = -slope - c1 * phi - c0 * dens / w;
            h[2] = phi;
            h[3] = lit;
            h[4] = dens * (c1 - c0 * z / w);
        }
    };
    // The level first: the request's where it gives one, else linear once
    // the edge is held, from the samples that are not at a clipping level
    // and the model unclipped.
    steps(p);
    if (std::isfinite(request.level)) {
        p.v[kLevel] = request.level;
    } else {
        double levelH = 0.0, levelG = 0.0;
        for (int i = 0; i < n; ++i) {
            if (values[i] >= request.high || values[i] <= request.low) {
                continue;
            }
            double model = 0.0, share = 0.0;
            for (int k = 0; k < 4; ++k) {
                if (taps[i].w[k] != 0.0) {
                    model += taps[i].w[k] * held[kHeld * pixels.of[i][k]];
                    share += taps[i].w[k];
                }
            }
            levelH += share * share;
            levelG += share * (values[i] - model);
        }
        p.v[kLevel] = levelH > 0.0 ? levelG / levelH : 0.0;
    }
    double heldAt = p.v[kEdge];
    auto normal = [&](const ProfileParams& q, NormalEquations& eq) {
        if (q.v[kEdge] != heldAt) {
            steps(q);
            heldAt = q.v[kEdge];
        }
        double cost = 0.0, hee = 0.0, hle = 0.0, hll = 0.0, ge = 0.0, gl = 0.0;
        for (int i = 0; i < n; ++i) {
            double model = 0.0, je = 0.0, jl = 0.0;
            for (int k = 0; k < 4; ++k) {
                const int u = pixels.of[i][k];
                const double f = q.v[kLevel] + held[kHeld * u];
                const double fc = std::clamp(f, request.low, request.high);
                model += taps[i].w[k] * fc;
                if (fc == f && taps[i].w[k] != 0.0) {
                    je += taps[i].w[k] * held[kHeld * u + 1];
                    jl += taps[i].w[k];
                }
            }
            const double e = values[i] - model;
            cost += e * e;
            hee += je * je;
            hle += jl * je;
            hll += jl * jl;
            ge += je * e;
            gl += jl * e;
        }
        eq.h(kEdge, kEdge) = hee;
        eq.h(kLevel, kEdge) = hle;
        eq.h(kLevel, kLevel) = hll;
        eq.g[kEdge] = ge;
        eq.g[kLevel] = gl;
        return cost;
    };
    NormalEquations at;
    double current = normal(p, at);
    levenbergMarquardt(p, current, at, freeIndex, 2, false, 0, normal);
    out.params = p;
    out.ok = fitAccepted(p, request);
    out.rms = std::sqrt(current / n);
    // How the edge follows the held parameters: d(edge, level) / d(held) =
    // -(J^T J)^-1 J^T J_held at the fit, J the free parameters' Jacobian.
    if (heldAt != p.v[kEdge]) {
        steps(p);
    }
    double hee = 0.0, hle = 0.0, hll = 0.0, ge = 0.0, gl = 0.0;
    cv::Vec4d be(0.0, 0.0, 0.0, 0.0), bl(0.0, 0.0, 0.0, 0.0), gh(0.0, 0.0, 0.0, 0.0);
    cv::Matx44d hhh = cv::Matx44d::zeros();
    for (int i = 0; i < n; ++i) {
        double je = 0.0, jl = 0.0, model = 0.0;
        cv::Vec4d jh(0.0, 0.0, 0.0, 0.0);
        for (int k = 0; k < 4; ++k) {
            const int u = pixels.of[i][k];
            const double* h = &held[kHeld * u];
            const double f = p.v[kLevel] + h[0];
            const double fc = std::clamp(f, request.low, request.high);
            model += taps[i].w[k] * fc;
            if (f == fc && taps[i].w[k] != 0.0) {
                const double w = taps[i].w[k];
                je += w * h[1];
                jl += w;
                jh += w * cv::Vec4d(h[2], h[3], pixels.ts[u] - p.v[kEdge], h[4]);
            }
        }
        const double e = values[i] - model;
        hee += je * je;
        hle += je * jl;
        hll += jl * jl;
        be += je * jh;
        bl += jl * jh;
        ge += je * e;
        gl += jl * e;
        gh += e * jh;
        // The lower triangle only: the products are the same either side.
        for (int a = 0; a < 4; ++a) {
            for (int b = 0; b <= a; ++b) {
                hhh(a, b) += jh[a] * jh[b];
            }
        }
        out.cost += e * e;
    }
    for (int a = 0; a < 4; ++a) {
        for (int b = a + 1; b < 4; ++b) {
            hhh(a, b) = hhh(b, a);
        }
    }
    out.samples = n;
    const double det = hee * hll - hle * hle;
    if (det > 0.0) {
        // (edge, level) follow the held by -L^-1 B, L their normal matrix and
        // B their rows' products with the held's.
        const cv::Vec4d edge = -(hll * be - hle * bl) / det, level = -(hee * bl - hle * be) / det;
        out.edgeByHeld = edge;
        out.heldInformation = hhh + be * edge.t() + bl * level.t();
        out.heldGradient = gh + (ge * edge + gl * level);
    }
    return out;
}

// The normal equations of the F free unknowns listed in freeIndex over the
// first n rows and their residuals, the others'
// left at zero: each sum over the samples in their order, as one per entry
// of the matrix would take it, but in registers, the free unknowns' count a
// template's, where the sums indexed into the matrix went through memory on
// every sample.
template <int F>
void sumNormals(const std::vector<Row>& rows, const std::vector<double>& values, int n, const int* freeIndex,
                NormalEquations& eq) {
    double h[F][F] = {}, g[F] = {};
    for (int i = 0; i < n; ++i) {
        const Row& r = rows[i];
        const double e = values[i] - r.model;
        double j[F];
        for (int fa = 0; fa < F; ++fa) {
            j[fa] = r.j[freeIndex[fa]];
        }
        for (int fa = 0; fa < F; ++fa) {
            g[fa] += j[fa] * e;
            for (int fb = 0; fb <= fa; ++fb) {
                h[fa][fb] += j[fa] * j[fb];
            }
        }
    }
    eq.h = ProfileMatx::zeros();
    eq.g = ProfileVec::all(0.0);
    for (int fa = 0; fa < F; ++fa) {
        eq.g[freeIndex[fa]] = g[fa];
        for (int fb = 0; fb <= fa; ++fb) {
            eq.h(freeIndex[fa], freeIndex[fb]) = h[fa][fb];
        }
    }
}

// fitProfile, the edge-and-level fit's tables in buffers.
ProfileFit fitProfileIn(const std::vector<double>& ts, const std::vector<double>& values,
                        const ProfileFitRequest& request, const std::vector<PixelTaps>* taps,
                        EdgeAndLevelBuffers& buffers) {
    ProfileFit out;
    const int n = static_cast<int>(ts.size());
    if (taps != nullptr && static_cast<int>(taps->size()) != n) {
        return out;
    }
    const bool heldContrast = std::isfinite(request.contrast);
    const bool heldSlope = std::isfinite(request.slope);
    bool free[kProfileParams] = {true, true, !heldSlope, !heldContrast, request.contrastSlope, request.fitWidth,
                                 request.neighbour, request.neighbour};
    int freeIndex[kProfileParams], freeCount = 0;
    for (int a = 0; a < kProfileParams; ++a) {
        if (free[a]) {
            freeIndex[freeCount++] = a;
        }
    }
    if (n < freeCount + 3) {
        return out;
    }
    ProfileParams p;
    p.v[kEdge] = request.edge;
    p.v[kWidth] = std::clamp(request.width, kMinWidth, kMaxWidth);
    p.v[kNeighbourEdge] = request.neighbour ? request.neighbourEdge : request.edge;
    p.neighbour = request.neighbour;
    p.v[kContrast] = heldContrast ? request.contrast : 0.0;
    p.v[kContrastSlope] = request.contrastSlope ? 0.0 : request.heldContrastSlope;
    p.v[kSlope] = heldSlope ? request.slope : 0.0;
    if (taps != nullptr && freeCount == 2 && free[kEdge] && free[kLevel] && !request.levelsOnly) {
        return fitEdgeAndLevel(values, request, *taps, freeIndex, p, buffers);
    }

    // Samples at the levels the frame cannot exceed say only that the
    // profile reached them: where the model goes beyond as well, they agree.
    // With taps, each pixel is clipped before the interpolation mixes them,
    // as the frame was. A clipped value's derivatives are zero.
    const double low = request.low, high = request.high;
    // Neighbouring samples share most of their pixels: the model is taken
    // once per pixel position and the taps read it from there.
    TapPixels& pixels = buffers.pixels;
    if (taps != nullptr) {
        tapPixelsOf(*taps, pixels);
    }
    // Without taps each sample is its own pixel.
    const std::vector<double>& pixelTs = taps != nullptr ? pixels.ts : ts;
    const std::vector<std::array<int, 4>>& tapPixel = pixels.of;
    // Every entry is written before it is read: the basis at the first
    // evaluation unless it stands where the last fit left it, the model, its
    // gradient and the rows at every one.
    std::vector<double>& pixelModel = buffers.pixelModel;
    std::vector<std::array<double, kProfileParams>>& pixelGradient = buffers.pixelGradient;
    std::vector<StepBasis>& basis = buffers.basis;
    pixelModel.resize(pixelTs.size());
    pixelGradient.resize(pixelTs.size());
    basis.resize(pixelTs.size());
    double* basisAt = buffers.basisAt;  // edge, width, neighbour's edge
    if (!(buffers.basisNeighbour == p.neighbour && buffers.basisTs == pixelTs)) {
        basisAt[0] = std::numeric_limits<double>::quiet_NaN();
        buffers.basisTs = pixelTs;
        buffers.basisNeighbour = p.neighbour;
    }
    auto evaluate = [&](const ProfileParams& q, std::vector<Row>& rows, bool clip = true) {
        double cost = 0.0;
        rows.resize(n);
        if (!(q.v[kEdge] == basisAt[0] && q.v[kWidth] == basisAt[1] && q.v[kNeighbourEdge] == basisAt[2])) {
            for (size_t u = 0; u < pixelTs.size(); ++u) {
                stepBasis(q, pixelTs[u], basis[u]);
            }
            basisAt[0] = q.v[kEdge];
            basisAt[1] = q.v[kWidth];
            basisAt[2] = q.v[kNeighbourEdge];
        }
        for (size_t u = 0; u < pixelTs.size(); ++u) {
            pixelModel[u] = modelFromBasis(q, basis[u], pixelGradient[u].data());
        }
        for (int i = 0; i < n; ++i) {
            Row& r = rows[i];
            if (taps == nullptr) {
                r.model = pixelModel[i];
                std::copy(pixelGradient[i].begin(), pixelGradient[i].end(), std::begin(r.j));
                const double clippedModel = clip ? std::clamp(r.model, low, high) : r.model;
                r.clipped = clippedModel != r.model;
                r.model = clippedModel;
                if (r.clipped) {
                    std::fill(std::begin(r.j), std::end(r.j), 0.0);
                }
            } else {
                const PixelTaps& tap = (*taps)[i];
                r.model = 0.0;
                std::fill(std::begin(r.j), std::end(r.j), 0.0);
                r.clipped = true;
                for (int k = 0; k < 4; ++k) {
                    const double* g = pixelGradient[tapPixel[i][k]].data();
                    const double f = pixelModel[tapPixel[i][k]];
                    const double fc = clip ? std::clamp(f, low, high) : f;
                    r.model += tap.w[k] * fc;
                    if (fc == f && tap.w[k] != 0.0) {
                        r.clipped = false;
                        // Only the free parameters' derivatives are read.
                        for (int a = 0; a < freeCount; ++a) {
                            r.j[freeIndex[a]] += tap.w[k] * g[freeIndex[a]];
                        }
                    }
                }
            }
            const double e = values[i] - r.model;
            cost += e * e;
        }
        return cost;
    };

    // The levels first, linear once the edge and the width are held.
    std::vector<Row>& rows = buffers.rows;
    auto solveLinear = [&](ProfileParams& q) {
        constexpr int kLinear[] = {kLevel, kSlope, kContrast, kContrastSlope, kNeighbourContrast};
        cv::Matx<double, 5, 5> h = cv::Matx<double, 5, 5>::zeros();
        cv::Vec<double, 5> g = cv::Vec<double, 5>::all(0.0);
        for (int k = 0; k < 5; ++k) {
            if (free[kLinear[k]]) {
                q.v[kLinear[k]] = 0.0;
            }
        }
        evaluate(q, rows, false);
        for (int i = 0; i < n; ++i) {
            if (values[i] >= request.high || values[i] <= request.low) {
                continue;
            }
            for (int a = 0; a < 5; ++a) {
                if (!free[kLinear[a]]) {
                    continue;
                }
                g[a] += rows[i].j[kLinear[a]] * (values[i] - rows[i].model);
                for (int b = 0; b <= a; ++b) {
                    if (free[kLinear[b]]) {
                        h(a, b) += rows[i].j[kLinear[a]] * rows[i].j[kLinear[b]];
                    }
                }
            }
        }
        // The same products make the upper triangle.
        for (int a = 0; a < 5; ++a) {
            for (int b = a + 1; b < 5; ++b) {
                h(a, b) = h(b, a);
            }
        }
        // A free level no sample shows (a neighbour's step clipped whole)
        // stays at zero.
        int index[5], m = 0;
        for (int a = 0; a < 5; ++a) {
            if (free[kLinear[a]] && h(a, a) != 0.0) {
                index[m++] = a;
            }
        }
        cv::Vec<double, 5> x;
        if (!solveFree(h, g, index, m, x)) {
            return false;
        }
        for (int k = 0; k < 5; ++k) {
            if (free[kLinear[k]]) {
                q.v[kLinear[k]] = x[k];
            }
        }
        return true;
    };
    if (!solveLinear(p)) {
        return out;
    }
    if (request.levelsOnly) {
        out.params = p;
        if (taps == nullptr) {
            // The levels' solve left each sample's u, phi and phiN in its
            // derivatives by the levels; the fitted levels only combine them.
            double cost = 0.0;
            for (int i = 0; i < n; ++i) {
                const double* j = rows[i].j;
                const double model = std::clamp(profileValue(p, j[kSlope], j[kContrast], j[kContrastSlope], j[kNeighbourContrast]), low, high);
                cost += (values[i] - model) * (values[i] - model);
            }
            out.rms = std::sqrt(cost / n);
        } else {
            out.rms = std::sqrt(evaluate(p, rows) / n);
        }
        out.ok = std::isfinite(out.rms) && (request.sign >= 0 ? 1.0 : -1.0) * p.v[kContrast] > 0.0;
        return out;
    }

    NormalEquations at;
    auto normal = [&](const ProfileParams& q, NormalEquations& eq) {
        const double cost = evaluate(q, rows);
        switch (freeCount) {
            case 1: sumNormals<1>(rows, values, n, freeIndex, eq); break;
            case 2: sumNormals<2>(rows, values, n, freeIndex, eq); break;
            case 3: sumNormals<3>(rows, values, n, freeIndex, eq); break;
            case 4: sumNormals<4>(rows, values, n, freeIndex, eq); break;
            case 5: sumNormals<5>(rows, values, n, freeIndex, eq); break;
            case 6: sumNormals<6>(rows, values, n, freeIndex, eq); break;
            case 7: sumNormals<7>(rows, values, n, freeIndex, eq); break;
            default: sumNormals<kProfileParams>(rows, values, n, freeIndex, eq); break;
        }
        return cost;
    };
    double current = normal(p, at);
    levenbergMarquardt(p, current, at, freeIndex, freeCount, request.fitWidth, request.widthProbe ? n : 0, normal);
    out.params = p;
    out.ok = fitAccepted(p, request);
    out.rms = std::sqrt(current / n);
    return out;
}

}  // namespace

ProfileFit fitProfile(const std::vector<double>& ts, const std::vector<double>& values, const ProfileFitRequest& request,
                      const std::vector<PixelTaps>* taps) {
    EdgeAndLevelBuffers buffers;
    return fitProfileIn(ts, values, request, taps, buffers);
}

double edgeWindow(double width) { return std::max(kMinEdgeWindow, 2.5 * width + 1.0); }

}  // namespace calicenter::measure::detail

namespace calicenter::measure::detail {

namespace {

// Rays whose profiles are fitted: the contrast round the outline is three
// numbers, which a few dozen probes fix to a fraction of a per cent.
constexpr size_t kProbes = 64;
constexpr size_t kWidthProbes = 16;  // of them, the blur's width
// Probes at least this many rays apart (rays lie about a pixel apart on the
// outline) where the frame does not clip: a probe's profile reads the
// pixels within a pixel of its ray, so on a small circle, where 64 probes
// would take every ray, neighbours read the same pixels and add little but
// their cost.
constexpr size_t kMinProbeStride = 2;
constexpr size_t kMinProbes = 12;
constexpr double kDefaultWidth = 1.0;  // px: where the width's fit starts
// A neighbour whose peak is this much weaker than the edge's leaves it
// alone, and fitting it would only cost precision.
constexpr double kNeighbourStrength = 0.15;
constexpr double kNeighbourReach = 2.5;  // px past a neighbouring step, to see its far side
// Where the fitted contrast falls below this share of its mean the linear
// light is no longer a model of it; such edges are left as found.
constexpr double kMinRelativeContrast = 0.2;
constexpr int kHarmonicIterations = 6;
// The harmonic's squared amplitude, in its variances, below which it is
// taken for noise.
constexpr double kSignificance = 9.0;
// The harmonic's amplitude over the probes' scatter about it, beyond what
// the frame's noise gives them, below which the contrast's changes are the
// object's, not the light's.
constexpr double kRampOverScatter = 3.0;
constexpr double kTukey = 4.685;
// The unclipped side's mean level over its robust scatter below which it is
// too dark to show the light's ramp (a black background shows none).
constexpr double kMinLitLevel = 10.0;
constexpr size_t kSharedRays = 48;  // clipped rays that fix the outline's step height and blur
// The refit from every clipped ray moves the few rays' fit by its noise;
// a step beyond these (a fifth of the height, half a pixel of blur) says the
// linearisation does not hold, and the few rays' fit is kept.
constexpr double kMaxRefitScale = 0.2;
constexpr double kMaxRefitWidth = 0.5;
constexpr int kLocalUnknowns = 2;  // each clipped ray's own edge and level
// The refit is linearised at the few rays' fit. Where the few rays say much
// less of the height per ray than all of them do there, the fit sits where
// the linearisation does not hold (a clipped step's height trades against
// its blur and edge far from linearly: on a disk whose frame showed half its
// step the few rays' fit lay at a height 30 % over the one every ray's fit
// found, the per-ray information 75 times theirs, where 1-3 is usual), and
// the few rays' fit and covariance are kept.
constexpr double kRefitAgreement = 10.0;
// What a clipped outline's radius is off by beyond the shared fit's own
// covariance, px: only the step's foot shows, and a blur a little other than
// the model's Gaussian reads as height. Measured on the lab's clipped disks
// (radii 20-140 px, rendered finely): radius errors 0.028 px mean, 0.14 px
// at most, where the shared covariance alone gave 0.02-0.03 px.
constexpr double kClippedRadiusModelError = 0.03;
constexpr double kPlateauWidths = 3.0;  // blur widths from the edge to a step's plateau
// The plateau read on each ray (px) and on how many clipped rays: the
// light's harmonic from them moves every clipped edge, and its noise the
// centre. Measured on the lab's clipped disks under ramps, 2 px on 256 rays
// left the centre 2.4 times its bound off, 6 px on 512 rays 1.7 times.
constexpr double kPlateauSpan = 6.0;
constexpr size_t kPlateauRays = 512;
// Each ray reads as far as the grey region lets it, from the step's
// plateau out to this share of the radius but at least kLongPlateauSpan,
// shortening by kPlateauSpanStep and never below kPlateauSpan. A linear
// light's harmonic round the outline grows with the distance from the
// centre it is read at, and each read enters the harmonic's fit at its own
// distance, weighted by its length: reads cut at different distances say
// the same light. Measured on the lab's clipped disks under ramps (seed
// 2024, 100 disks under 16 noises each), one span for all reads (10 px
// where every ray's fitted, else 6 px) left the centre scattering 1.51
// times its bound, these 1.38 times.
constexpr double kLongPlateauSpan = 10.0;
constexpr double kPlateauReachShare = 0.3;
constexpr double kPlateauSpanStep = 2.0;
// px between a plateau read's samples: each mixes the pixels within one of
// it, and finer samples would read the same pixels again.
constexpr double kPlateauStep = 1.0;
// Samples within this of a clipping level count as clipped: bilinear
// interpolation next to a clipped pixel stays a little below the level.
constexpr double kClipMargin = 0.5;
constexpr int kPeakSearch = 4;
constexpr size_t kModelledRays = 256;
// The width is the pixels' (blur and pixel area); the profiles the peaks are
// found on are interpolated between pixels too, which spreads an edge by
// about this variance more, px^2.
constexpr double kBilinearVariance = 1.0 / 6.0;  // samples either side of the edge searched for the model's peak

// values ~ m0 + reach (m1 cos(angle) + m2 sin(angle)), reweighted by
// Tukey's biweight: occluders and clutter change the contrast of a few
// probes. reach is 1 where not given (a light's harmonic round a circle
// grows with the distance from its centre a value was read at), and each
// value weighs as its read's weight where given (a longer read of a
// plateau averages more pixels). variance receives the variance of the
// first harmonic's amplitude along each of m1 and m2 (the mean of the two),
// scale the residuals' robust scatter at a weight of 1.
bool harmonicFit(const std::vector<double>& angles, const std::vector<double>& values, cv::Vec3d& m,
                 double& variance, double& scale, const std::vector<double>* reaches = nullptr,
                 const std::vector<double>* readWeights = nullptr) {
    std::vector<double> weights(values.size(), 1.0), roots(values.size(), 1.0);
    std::vector<double> cosines(angles.size()), sines(angles.size());
    for (size_t i = 0; i < angles.size(); ++i) {
        const double r = reaches != nullptr ? (*reaches)[i] : 1.0;
        cosines[i] = r * std::cos(angles[i]);
        sines[i] = r * std::sin(angles[i]);
        roots[i] = readWeights != nullptr ? std::sqrt((*readWeights)[i]) : 1.0;
    }
    cv::Matx33d h = cv::Matx33d::zeros();
    std::vector<double> residuals(values.size()), magnitudes(values.size());
    for (int iteration = 0; iteration < kHarmonicIterations; ++iteration) {
        h = cv::Matx33d::zeros();
        cv::Vec3d g(0, 0, 0);
        for (size_t i = 0; i < values.size(); ++i) {
            const cv::Vec3d row(1.0, cosines[i], sines[i]);
            h += weights[i] * row * row.t();
            g += weights[i] * values[i] * row;
        }
        if (!cv::solve(h, g, m, cv::DECOMP_SVD)) {
            return false;
        }
        for (size_t i = 0; i < values.size(); ++i) {
            residuals[i] = roots[i] * (values[i] - (m[0] + m[1] * cosines[i] + m[2] * sines[i]));
            magnitudes[i] = std::abs(residuals[i]);
        }
        scale = std::max(1.4826 * medianInPlace(magnitudes), 1e-9 * std::abs(m[0]) + 1e-12);
        for (size_t i = 0; i < values.size(); ++i) {
            const double u = residuals[i] / (kTukey * scale);
            weights[i] = std::abs(u) < 1.0 ? roots[i] * roots[i] * (1.0 - u * u) * (1.0 - u * u) : 0.0;
        }
    }
    bool invertible = true;
    const cv::Matx33d inverse = h.inv(cv::DECOMP_CHOLESKY, &invertible);
    variance = scale * scale * 0.5 * (inverse(1, 1) + inverse(2, 2));
    return invertible && std::isfinite(m[0]) && std::isfinite(m[1]) && std::isfinite(m[2]) && std::isfinite(variance);
}

// How much more than independent reads would give a harmonic fitted to
// reads round the outline varies, where neighbouring reads share pixels
// (the plateau's rays lie about a pixel apart there, and each read mixes two
// pixels across): 1 + 2 times the sum of the residuals' correlations at the
// first few lags, the reads in their order round the outline; at least 1.
// The harmonic's own variance takes the reads for independent. Measured on
// the lab's clipped disks under ramps over 60 noises each: the plateau's
// harmonic scattered 1.2-1.3 times its variance's root.
constexpr int kCorrelationLags = 3;
double sharedPixelFactor(const std::vector<double>& angles, const std::vector<double>& values, const cv::Vec3d& m,
                         double scale, const std::vector<double>& reaches, const std::vector<double>& readWeights) {
    std::vector<double> residuals(values.size());
    double sum2 = 0.0;
    for (size_t i = 0; i < values.size(); ++i) {
        const double r = std::sqrt(readWeights[i]) *
                         (values[i] - (m[0] + reaches[i] * (m[1] * std::cos(angles[i]) + m[2] * std::sin(angles[i]))));
        // Reads the biweight set aside say nothing of the others.
        residuals[i] = std::abs(r) < kTukey * scale ? r : 0.0;
        sum2 += residuals[i] * residuals[i];
    }
    if (!(sum2 > 0.0)) {
        return 1.0;
    }
    double correlations = 0.0;
    for (int lag = 1; lag <= kCorrelationLags; ++lag) {
        double sum = 0.0;
        for (size_t i = lag; i < residuals.size(); ++i) {
            sum += residuals[i] * residuals[i - lag];
        }
        correlations += sum / sum2;
    }
    return std::max(1.0, 1.0 + 2.0 * correlations);
}

void considerNeighbour(const EdgeCandidate& other, const EdgeCandidate& edge, cv::Point2d centre, cv::Point2d dir,
                       double window, ProfileFitRequest& request, double& nearest) {
    const double d = distance(other.point, edge.point);
    if (other.strength < kNeighbourStrength * edge.strength || d > window + kNeighbourReach ||
        (request.neighbour && d >= nearest)) {
        return;
    }
    request.neighbour = true;
    request.neighbourEdge = (other.point - centre).dot(dir);
    nearest = d;
}

struct RayProfile {
    std::vector<double> ts, values;
    std::vector<PixelTaps> taps;
};

// Whether samples reach the frame's high level (+1) or not (0). The low one
// does not count: light is never negative, so a side at the low level
// (a black background) is one no light reaches, which a ramp multiplying
// it leaves there; its plateau lies at the level, not beyond, and the step
// rises from it whole, its derivative peaking on the edge.
int clippingOf(const std::vector<double>& values, double high) {
    return std::any_of(values.begin(), values.end(), [&](double v) { return std::abs(v - high) <= kClipMargin; })
               ? +1
               : 0;
}

// The pixels the bilinear sample at (x, y) (region coordinates) mixes, as
// sampleBilinear picks them, and where they lie along the ray from origin.
// The upper left of the four and the sample's fractions between them.
struct SampleCell {
    int ix, iy;
    double fx, fy;
};

SampleCell cellAt(const cv::Mat& pixels, double x, double y) {
    int ix = static_cast<int>(x);
    int iy = static_cast<int>(y);
    ix = ix < pixels.cols - 1 ? ix : pixels.cols - 2;
    iy = iy < pixels.rows - 1 ? iy : pixels.rows - 2;
    return {ix, iy, x - ix, y - iy};
}

PixelTaps tapsOf(const SampleCell& cell, cv::Point2d origin, cv::Point2d dir) {
    const int ix = cell.ix, iy = cell.iy;
    const double fx = cell.fx, fy = cell.fy;
    PixelTaps taps;
    const int dx[4] = {0, 1, 0, 1}, dy[4] = {0, 0, 1, 1};
    const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    for (int k = 0; k < 4; ++k) {
        taps.t[k] = (ix + dx[k] - origin.x) * dir.x + (iy + dy[k] - origin.y) * dir.y;
        taps.w[k] = w[k];
    }
    return taps;
}

PixelTaps tapsAt(const cv::Mat& pixels, cv::Point2d origin, cv::Point2d dir, double x, double y) {
    return tapsOf(cellAt(pixels, x, y), origin, dir);
}

// contrastNoise's tables, kept from probe to probe: an outline asks for
// some dozens. Most probes' samples lie at the same places about their edge
// (their window is the same, and the region does not cut it), and what the
// fit makes of each sample depends on those places and the width alone: it
// is taken again only where they change.
struct ContrastNoiseBuffers {
    std::vector<double> ts;  // the samples' places the weights are for, and their edge and width
    double edge = std::numeric_limits<double>::quiet_NaN();
    double width = std::numeric_limits<double>::quiet_NaN();
    bool invertible = false;
    std::vector<double> sampleWeights;  // each sample's weight in the fitted contrast
    std::vector<cv::Vec3d> rows;
    std::vector<cv::Point> corner;
    std::vector<cv::Point2d> fraction;
    std::vector<int> place;
    std::vector<std::pair<cv::Point, double>> pixelWeights;
};

// The standard deviation the frame's noise gives a levels-only probe's
// contrast (level + slope u + contrast Phi(u / width), u = t - edge). The
// fit is linear in the pixels, so its weight on each pixel, summed over the
// bilinear samples that share it, is exact: neighbouring samples are not
// independent, and counting them so would understate it.
double contrastNoise(const GreyFrame& grey, cv::Point2d origin, cv::Point2d dir, const RayProfile& profile,
                     double edge, double width, ContrastNoiseBuffers& buffers) {
    const size_t n = profile.ts.size();
    std::vector<double>& sampleWeights = buffers.sampleWeights;
    if (!(buffers.edge == edge && buffers.width == width && buffers.ts == profile.ts)) {
        cv::Matx33d h = cv::Matx33d::zeros();
        std::vector<cv::Vec3d>& rows = buffers.rows;
        rows.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const double u = profile.ts[i] - edge;
            rows[i] = cv::Vec3d(1.0, u, stepProfile(u / width));
            h += rows[i] * rows[i].t();
        }
        bool invertible = true;
        const cv::Matx33d inverse = h.inv(cv::DECOMP_CHOLESKY, &invertible);
        sampleWeights.resize(n);
        for (size_t i = 0; i < n; ++i) {
            sampleWeights[i] = (inverse * rows[i])[2];
        }
        buffers.ts = profile.ts;
        buffers.edge = edge;
        buffers.width = width;
        buffers.invertible = invertible;
    }
    if (!buffers.invertible || !(grey.noise > 0.0)) {
        return 0.0;
    }
    const double x0 = origin.x - grey.region.x, y0 = origin.y - grey.region.y;
    std::vector<cv::Point>& corner = buffers.corner;
    std::vector<cv::Point2d>& fraction = buffers.fraction;
    corner.resize(n);
    fraction.resize(n);
    cv::Point low(grey.pixels.cols, grey.pixels.rows), high(0, 0);
    for (size_t i = 0; i < n; ++i) {
        const double x = x0 + profile.ts[i] * dir.x, y = y0 + profile.ts[i] * dir.y;
        corner[i] = {std::min(static_cast<int>(x), grey.pixels.cols - 2),
                     std::min(static_cast<int>(y), grey.pixels.rows - 2)};
        fraction[i] = {x - corner[i].x, y - corner[i].y};
        low = {std::min(low.x, corner[i].x), std::min(low.y, corner[i].y)};
        high = {std::max(high.x, corner[i].x), std::max(high.y, corner[i].y)};
    }
    // Each pixel's weight, in the order the samples first reach it; a grid
    // over the ray's box finds a pixel's place without a search.
    const int gridWidth = high.x - low.x + 2;
    std::vector<int>& place = buffers.place;
    place.assign(static_cast<size_t>(gridWidth) * (high.y - low.y + 2), -1);
    std::vector<std::pair<cv::Point, double>>& pixelWeights = buffers.pixelWeights;
    pixelWeights.clear();
    pixelWeights.reserve(4 * n);
    for (size_t i = 0; i < n; ++i) {
        const double sampleWeight = sampleWeights[i];
        const int ix = corner[i].x, iy = corner[i].y;
        const double fx = fraction[i].x, fy = fraction[i].y;
        const std::pair<cv::Point, double> taps[4] = {{{ix, iy}, (1 - fx) * (1 - fy)},
                                                      {{ix + 1, iy}, fx * (1 - fy)},
                                                      {{ix, iy + 1}, (1 - fx) * fy},
                                                      {{ix + 1, iy + 1}, fx * fy}};
        for (const auto& [pixel, w] : taps) {
            int& at = place[static_cast<size_t>(pixel.y - low.y) * gridWidth + (pixel.x - low.x)];
            if (at < 0) {
                at = static_cast<int>(pixelWeights.size());
                pixelWeights.push_back({pixel, 0.0});
            }
            pixelWeights[at].second += sampleWeight * w;
        }
    }
    double sum = 0.0;
    for (const auto& p : pixelWeights) {
        sum += p.second * p.second;
    }
    return grey.noise * std::sqrt(sum);
}

// The profile along the ray from centre through t, kFineStep apart, inside
// the grey region only; with withTaps, each sample's taps too.
bool sampleRay(const GreyFrame& grey, cv::Point2d centre, cv::Point2d dir, double from, double to, RayProfile& out,
               bool withTaps) {
    out.ts.clear();
    out.values.clear();
    out.taps.clear();
    const double x0 = centre.x - grey.region.x, y0 = centre.y - grey.region.y;
    const double maxX = grey.pixels.cols - 1.0, maxY = grey.pixels.rows - 1.0;
    for (double t = from; t <= to + 1e-9; t += kFineStep) {
        const double x = x0 + t * dir.x, y = y0 + t * dir.y;
        if (x < 0.0 || y < 0.0 || x > maxX || y > maxY) {
            continue;
        }
        out.ts.push_back(t);
        out.values.push_back(sampleBilinear(grey.pixels, x, y));
        if (withTaps) {
            out.taps.push_back(tapsAt(grey.pixels, {x0, y0}, dir, x, y));
        }
    }
    return !out.ts.empty();
}


// A whole, evenly spaced profile of count samples step px apart from
// from, or false where it leaves the grey region.
bool sampleWhole(const GreyFrame& grey, cv::Point2d centre, cv::Point2d dir, double from, int count,
                 std::vector<double>& values, std::vector<PixelTaps>* taps, double step = kFineStep) {
    values.resize(count);
    if (taps != nullptr) {
        taps->resize(count);
    }
    const double x0 = centre.x - grey.region.x, y0 = centre.y - grey.region.y;
    const double maxX = grey.pixels.cols - 1.0, maxY = grey.pixels.rows - 1.0;
    // The samples lie along a segment, every one inside the grey region
    // where its two ends are: each coordinate follows t monotonically, as
    // rounding keeps it.
    for (const int i : {0, count - 1}) {
        if (i < 0) {
            return true;
        }
        const double t = from + i * step;
        const double x = x0 + t * dir.x, y = y0 + t * dir.y;
        if (x < 0.0 || y < 0.0 || x > maxX || y > maxY) {
            return false;
        }
    }
    const BilinearPixels pixels(grey.pixels);
    const float* data = grey.pixels.ptr<float>();
    const size_t stride = grey.pixels.step1();
    for (int i = 0; i < count; ++i) {
        const double t = from + i * step;
        const double x = x0 + t * dir.x, y = y0 + t * dir.y;
        if (taps == nullptr) {
            values[i] = pixels(x, y);
            continue;
        }
        // The sample and its taps from the one cell.
        const SampleCell cell = cellAt(grey.pixels, x, y);
        values[i] = pixels.at(data, {static_cast<size_t>(cell.iy) * stride + cell.ix, cell.fx, cell.fy});
        (*taps)[i] = tapsOf(cell, {x0, y0}, dir);
    }
    return true;
}

// The sub-sample extremum of the derivative of sign sign nearest index
// near, by the scan's own kernel and parabola; NaN where there is none.
double derivativePeak(const std::vector<double>& values, const std::vector<double>& kernel, int near, int sign) {
    const int half = static_cast<int>(kernel.size()) - 1;
    auto response = [&](int i) {
        double sum = 0.0;
        for (int j = 1; j <= half; ++j) {
            sum += kernel[j] * (values[i + j] - values[i - j]);
        }
        return sign * sum;
    };
    const int lo = half + 1, hi = static_cast<int>(values.size()) - half - 2;
    int best = -1;
    double bestValue = 0.0;
    for (int i = std::max(lo, near - kPeakSearch); i <= std::min(hi, near + kPeakSearch); ++i) {
        const double r0 = response(i - 1), r1 = response(i), r2 = response(i + 1);
        if (r1 > 0.0 && r1 > r0 && r1 >= r2 && (best < 0 || std::abs(i - near) < std::abs(best - near))) {
            best = i;
            const double curvature = r0 - 2.0 * r1 + r2;
            bestValue = curvature != 0.0 ? std::clamp(0.5 * (r0 - r2) / curvature, -0.5, 0.5) : 0.0;
        }
    }
    return best < 0 ? std::numeric_limits<double>::quiet_NaN() : best + bestValue;
}

// Whether the ray's profile about the edge is clipped: +1 at the high level,
// 0 not (clippingOf). Where it is not and holds no neighbouring step either,
// the model's peak is its edge.
int profileClipping(const GreyFrame& grey, cv::Point2d centre, cv::Point2d dir, const ProfileFitRequest& request) {
    if (!grey.clips) {
        return 0;
    }
    const double window = edgeWindow(request.width);
    const int count = static_cast<int>(std::ceil(2.0 * window / kFineStep)) + 1;
    // sampleWhole's samples and clippingOf's answer, the samples taken one
    // by one up to the first at the level: on a clipped ray, one of the
    // first few. They lie along a segment, every one inside the grey region
    // where its two ends are (the coordinates follow t monotonically).
    const double from = request.edge - window;
    const double x0 = centre.x - grey.region.x, y0 = centre.y - grey.region.y;
    const double maxX = grey.pixels.cols - 1.0, maxY = grey.pixels.rows - 1.0;
    auto at = [&](int i) {
        const double t = from + i * kFineStep;
        return cv::Point2d(x0 + t * dir.x, y0 + t * dir.y);
    };
    for (const cv::Point2d end : {at(0), at(count - 1)}) {
        if (end.x < 0.0 || end.y < 0.0 || end.x > maxX || end.y > maxY) {
            return 0;
        }
    }
    const BilinearPixels pixels(grey.pixels);
    for (int i = 0; i < count; ++i) {
        const cv::Point2d p = at(i);
        if (std::abs(pixels(p.x, p.y) - request.high) <= kClipMargin) {
            return +1;
        }
    }
    return 0;
}

// A clipped ray's own fit's level, the next one's start: it runs smoothly
// round the outline, and the level solved with the edge held is pulled far
// off by the pixels the clipping mixes in (thousands of grey levels on a
// 16-bit frame). Started so, most fits take one Gauss-Newton step fewer.
// The edge starts where the request puts it, the last ray's offset from its
// own peak: an absolute distance along the last ray would be pixels off
// round an ellipse or an off-centre scan, and a fit started beyond its
// reach fails. It is forgotten where a fit fails or the clipped rays break
// off, so that one failure is not carried on.
struct ClippedFitStart {
    double level = std::numeric_limits<double>::quiet_NaN();
};

// peakBias's samples and its fit's tables, kept from ray to ray: an outline
// asks it for some hundreds of rays, each a few dozen samples.
struct PeakBiasBuffers {
    std::vector<double> values, ts, fitted, model;
    std::vector<PixelTaps> taps, fittedTaps;
    EdgeAndLevelBuffers fit;
};

// How far the derivative's peak lies from the edge where the profile is
// clipped or holds a neighbouring step: both moved to the edge by fitting
// the profile and finding the peak on the fitted model too, on the same
// samples. Elsewhere the model's peak is its edge, and nothing is fitted.
// With ownEdge, a clipped profile's edge is the fit's own: how far its peak
// lies from the edge depends on how much of the step the clipping hides,
// which the fit knows where the outline's height, blur and light are known
// (the shared step), and the peak's noise would come on top of the fit's.
// Without them the fit's edge and its model's peak err alike, and their
// difference is the safer correction. The samples lie about request.edge;
// a clipped ray's own fit starts from carried where it holds a fit, and
// leaves its own there.
double peakBias(const GreyFrame& grey, cv::Point2d centre, cv::Point2d dir, const ProfileFitRequest& request,
                bool wideSmoothing, bool ownEdge, PeakBiasBuffers& buffers, ProfileFit* ownFit = nullptr,
                ClippedFitStart* carried = nullptr) {
    const std::vector<double>& kernel = derivativeWeights(wideSmoothing);
    const int half = static_cast<int>(kernel.size()) - 1;
    const double window = edgeWindow(request.width);
    double from = request.edge - window, to = request.edge + window;
    if (request.neighbour) {
        from = std::min(from, request.neighbourEdge - kNeighbourReach);
        to = std::max(to, request.neighbourEdge + kNeighbourReach);
    }
    // The derivative's peak on the fitted model needs the kernel's reach
    // about the edge; a clipped ray's own edge needs the fitted samples only,
    // at the same places along the ray.
    const double reach = (half + 2) * kFineStep;
    double start = std::min(from, request.edge - reach);
    int count = static_cast<int>(std::ceil((std::max(to, request.edge + reach) - start) / kFineStep)) + 1;
    if (ownEdge) {
        const int first = static_cast<int>(std::ceil((from - 1e-9 - start) / kFineStep));
        const int last = static_cast<int>(std::floor((to + 1e-9 - start) / kFineStep));
        start += first * kFineStep;
        count = last - first + 1;
    }
    std::vector<double>& values = buffers.values;
    std::vector<PixelTaps>& taps = buffers.taps;
    if (!sampleWhole(grey, centre, dir, start, count, values, &taps)) {
        return 0.0;
    }
    bool clipped = false;
    std::vector<double>& ts = buffers.ts;
    std::vector<double>& fitted = buffers.fitted;
    std::vector<PixelTaps>& fittedTaps = buffers.fittedTaps;
    ts.clear();
    fitted.clear();
    fittedTaps.clear();
    for (int i = 0; i < count; ++i) {
        const double t = start + i * kFineStep;
        if (t >= from - 1e-9 && t <= to + 1e-9) {
            ts.push_back(t);
            fitted.push_back(values[i]);
            fittedTaps.push_back(taps[i]);
            clipped = clipped || values[i] >= request.high - kClipMargin;
        }
    }
    if (!clipped && !request.neighbour) {
        return 0.0;
    }
    if (ownEdge && !clipped) {
        return peakBias(grey, centre, dir, request, wideSmoothing, false, buffers);
    }
    ProfileFitRequest fitRequest = request;
    if (ownEdge && carried != nullptr) {
        fitRequest.level = carried->level;
        *carried = ClippedFitStart{};
    }
    const ProfileFit fit = fitProfileIn(ts, fitted, fitRequest, &fittedTaps, buffers.fit);
    if (!fit.ok) {
        return 0.0;
    }
    if (clipped && ownEdge) {
        const double offset = fit.params.v[kEdge] - request.edge;
        if (std::abs(offset) > kMaxMove) {
            return 0.0;
        }
        if (carried != nullptr) {
            carried->level = fit.params.v[kLevel];
        }
        if (ownFit != nullptr) {
            *ownFit = fit;
        }
        return offset;
    }
    // The fitted model as the samples read it, each pixel clipped before
    // they mix it, at the samples derivativePeak reads only: the kernel's
    // reach about the peaks it looks at near the edge. A sample in the same
    // pixel cell as the last (every other one, at half a pixel apart) reads
    // the same pixels' levels.
    const int near = static_cast<int>(std::lround((request.edge - start) / kFineStep));
    const int readFrom = std::max(0, near - kPeakSearch - 1 - half);
    const int readTo = std::min(count - 1, near + kPeakSearch + 1 + half);
    std::vector<double>& model = buffers.model;
    model.assign(count, 0.0);
    double levels[4];
    for (int i = readFrom; i <= readTo; ++i) {
        if (i == readFrom || !std::equal(std::begin(taps[i].t), std::end(taps[i].t), std::begin(taps[i - 1].t))) {
            for (int k = 0; k < 4; ++k) {
                levels[k] = std::clamp(profileModel(fit.params, taps[i].t[k], nullptr), request.low, request.high);
            }
        }
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) {
            sum += taps[i].w[k] * levels[k];
        }
        model[i] = sum;
    }
    const double modelPeak = derivativePeak(model, kernel, near, request.sign);
    if (!std::isfinite(modelPeak)) {
        return 0.0;
    }
    const double bias = fit.params.v[kEdge] - (start + modelPeak * kFineStep);
    return std::abs(bias) <= kMaxMove ? bias : 0.0;
}

// The shared step's height scale and width refitted from every clipped
// ray's own fit: each ray adds what its samples say of its held height,
// slopes and width (ProfileFit's held information), carried to the two
// shared unknowns by how hold's four follow them; the step from there is
// one Gauss-Newton step of the joint fit, each ray's edge and level
// following it. The outline's edges carry the step's covariance to the
// centre and the radius as sharedStepCentreVariances does the few rays'.
struct SharedRefit {
    std::vector<size_t> rays;            // the edges' indices
    std::vector<cv::Vec2d> edgeByShared;  // each one's edge by the scale and the width, px per unit
    cv::Matx22d information = cv::Matx22d::zeros();
    cv::Vec2d gradient = cv::Vec2d(0.0, 0.0);
    double cost = 0.0;
    int samples = 0;
    cv::Matx22d centreByShared = cv::Matx22d::zeros();  // rows x and y
    cv::Vec2d step = cv::Vec2d(0.0, 0.0);
    cv::Matx22d covariance = cv::Matx22d::zeros();

    // centreLever: how the centre follows the ray's edge along x and y.
    void add(size_t k, const ProfileFit& fit, const cv::Matx<double, 4, 2>& heldByShared, cv::Point2d centreLever) {
        if (fit.samples == 0) {
            return;
        }
        information += heldByShared.t() * fit.heldInformation * heldByShared;
        gradient += heldByShared.t() * fit.heldGradient;
        cost += fit.cost;
        samples += fit.samples;
        const cv::Vec2d follow = heldByShared.t() * fit.edgeByHeld;
        rays.push_back(k);
        edgeByShared.push_back(follow);
        for (int j = 0; j < 2; ++j) {
            centreByShared(0, j) += centreLever.x * follow[j];
            centreByShared(1, j) += centreLever.y * follow[j];
        }
    }
    bool solve() {
        const int dof = samples - kLocalUnknowns * static_cast<int>(rays.size()) - 2;
        bool invertible = true;
        const cv::Matx22d inverse = information.inv(cv::DECOMP_LU, &invertible);
        if (rays.size() < kMinProbes || dof <= 0 || !invertible) {
            return false;
        }
        step = inverse * gradient;
        covariance = inverse * (cost / dof);
        return std::abs(step[0]) <= kMaxRefitScale && std::abs(step[1]) <= kMaxRefitWidth &&
               std::isfinite(covariance(0, 0)) && std::isfinite(covariance(1, 1));
    }
    cv::Vec2d centreVariances() const {
        cv::Vec2d variances;
        for (int axis = 0; axis < 2; ++axis) {
            const cv::Vec2d row(centreByShared(axis, 0), centreByShared(axis, 1));
            variances[axis] = row.dot(covariance * row);
        }
        return variances;
    }
    // A circle's radius moves by the mean of its edges' moves.
    double radiusVariance() const {
        cv::Vec2d mean(0.0, 0.0);
        for (const cv::Vec2d& follow : edgeByShared) {
            mean += follow / static_cast<double>(edgeByShared.size());
        }
        return mean.dot(covariance * mean);
    }
};

// What the outline's shared step leaves uncertain in the centre, along x
// and y. Held a little off, the height and the blur move every clipped edge,
// by how much depending on how much of its step is clipped; under a ramp that
// changes round the outline and so moves the centre: the edges' derivatives
// by the height and the blur, carried to the centre (a circle's centre moves
// by 2/N of the sum of its edges' moves along their rays), with the shared
// fit's covariance.
cv::Vec2d sharedStepCentreVariances(const std::vector<SharedStepRay>& rays, const SharedStep& step) {
    cv::Vec2d byShared[2] = {cv::Vec2d(0.0, 0.0), cv::Vec2d(0.0, 0.0)};
    const double lever = 2.0 / static_cast<double>(rays.size());
    for (size_t i = 0; i < rays.size(); ++i) {
        const double c = std::cos(rays[i].angle), s = std::sin(rays[i].angle);
        const cv::Vec2d& follow = step.edgeByShared[i];
        byShared[0] += lever * c * follow;
        byShared[1] += lever * s * follow;
    }
    cv::Vec2d variances;
    for (int axis = 0; axis < 2; ++axis) {
        variances[axis] = (byShared[axis].t() * (step.covariance * byShared[axis]))(0);
    }
    return variances;
}

// What the shared step leaves uncertain in the radius: the clipped edges'
// mean move under the shared fit's covariance (a circle's radius moves by the
// mean of its edges' moves along their rays).
double sharedStepRadiusVariance(const SharedStep& step) {
    cv::Vec2d byShared(0.0, 0.0);
    for (const cv::Vec2d& follow : step.edgeByShared) {
        byShared += follow / static_cast<double>(step.edgeByShared.size());
    }
    return (byShared.t() * (step.covariance * byShared))(0);
}

// The angle between a ray under theta and the model's normal there: the
// normal of R(theta) points along theta + atan(R' / -R) = theta + atan(D' / 2D)
// for R = r / sqrt(D).
double obliquity(const CircleModel& model, double theta) {
    if (!model.elliptic) {
        return 0.0;
    }
    const double e1 = model.ellipticity[0], e2 = model.ellipticity[1];
    const double d = 1.0 + e1 * std::cos(2.0 * theta) + e2 * std::sin(2.0 * theta);
    const double slope = -2.0 * e1 * std::sin(2.0 * theta) + 2.0 * e2 * std::cos(2.0 * theta);
    return std::atan(slope / (2.0 * std::max(d, 1e-6)));
}

// The curvature of the model's edge g where the ray under theta meets it,
// 1/px: the polar curve R(theta)'s (R^2 + 2 R'^2 - R R'') / (R^2 + R'^2)^1.5,
// its derivatives by central differences.
double outlineCurvature(const CircleModel& model, int g, double theta) {
    if (!model.elliptic) {
        return 1.0 / std::max(model.radius[g], 1e-6);
    }
    constexpr double h = 1e-3;
    const double r = modelReach(model, g, theta);
    const double before = modelReach(model, g, theta - h), after = modelReach(model, g, theta + h);
    const double slope = (after - before) / (2.0 * h), bend = (after - 2.0 * r + before) / (h * h);
    return (r * r + 2.0 * slope * slope - r * bend) / std::pow(std::max(r * r + slope * slope, 1e-12), 1.5);
}

}  // namespace

EdgeCorrection correctEdges(const GreyFrame& grey, EdgeScan& scan, const std::vector<int>& used,
                            const std::vector<double>& weights, const CircleModel& model, bool wideSmoothing) {
    EdgeCorrection result;
    if (used.empty() || grey.pixels.empty() || grey.pixels.cols < 2 || grey.pixels.rows < 2) {
        return result;
    }
    const double kernelSigma = wideSmoothing ? kWideProfileSigma : kProfileSigma;
    const auto& c = scan.candidates;
    size_t edgesSeen = 0, edgesClipped = 0;
    for (const int sign : {+1, -1}) {
        std::vector<int> edges;
        for (size_t i = 0; i < used.size(); ++i) {
            if (weights[i] > 0.0 && c[used[i]].sign == sign) {
                edges.push_back(used[i]);
            }
        }
        if (edges.empty()) {
            continue;
        }
        auto rayOf = [&](int index, cv::Point2d& dir) {
            dir = scan.directions[c[index].ray];
            return scan.firstAngle + c[index].ray * scan.angleStep;
        };
        auto requestFor = [&](int index, cv::Point2d dir, double width) {
            ProfileFitRequest request;
            request.edge = (c[index].point - scan.centre).dot(dir);
            request.width = width;
            request.contrastSlope = false;
            request.sign = sign;
            request.low = grey.clipLow;
            request.high = grey.clipHigh;
            const double window = edgeWindow(width);
            double nearest = 0.0;
            for (int n = index - 1; n >= 0 && c[n].ray == c[index].ray; --n) {
                considerNeighbour(c[n], c[index], scan.centre, dir, window, request, nearest);
            }
            for (int n = index + 1; n < static_cast<int>(c.size()) && c[n].ray == c[index].ray; ++n) {
                considerNeighbour(c[n], c[index], scan.centre, dir, window, request, nearest);
            }
            return request;
        };
        auto fitRange = [&](const ProfileFitRequest& request, double& from, double& to) {
            const double window = edgeWindow(request.width);
            from = request.edge - window;
            to = request.edge + window;
            if (request.neighbour) {
                // Reaching past the neighbour lets its far side fix its level.
                from = std::min(from, request.neighbourEdge - kNeighbourReach);
                to = std::max(to, request.neighbourEdge + kNeighbourReach);
            }
        };

        // Probes spread round the outline: the step's height, the edge and
        // the width held (only the levels, which are linear, fitted), and
        // where something is to be corrected the blur's width on a few; each
        // with its neighbouring edge on the ray where there is one.
        std::vector<double> angles, contrasts, widths, radii;
        RayProfile profile;
        EdgeAndLevelBuffers probeFit;
        ContrastNoiseBuffers noiseTables;
        // Probes look along the outline's normal, where the step is as
        // steep as the blur lets it be; the rays of an ellipse cross it
        // obliquely.
        double probeNoise2 = 0.0;
        int noiseProbes = 0;
        auto probe = [&](int index, double width, bool fitWidth, ProfileFit& fit, double& angle, double& t,
                         int& clippedAt) {
            cv::Point2d ray;
            angle = rayOf(index, ray);
            const double normalAngle = angle + obliquity(model, angle);
            const cv::Point2d dir(std::cos(normalAngle), std::sin(normalAngle));
            ProfileFitRequest request = requestFor(index, ray, width);
            t = request.edge;
            const cv::Point2d origin = c[index].point;
            if (request.neighbour) {
                const cv::Point2d neighbour = scan.centre + request.neighbourEdge * ray;
                request.neighbourEdge = (neighbour - origin).dot(dir);
            }
            request.edge = 0.0;
            request.fitWidth = fitWidth;
            // Where the frame does not clip, the width only sets the edges'
            // shift by the curvature and the light's ramp: its probes are
            // fitted as such. Where it clips, the width is the clipped steps'
            // height's partner, and each is fitted in full.
            request.widthProbe = fitWidth && !grey.clips;
            request.levelsOnly = !fitWidth;
            double from = 0.0, to = 0.0;
            fitRange(request, from, to);
            // The taps are for a fit pixel by pixel (below): a width's, or a
            // clipped profile's, and a frame that does not clip has no
            // sample at its level (clippingOf).
            if (!sampleRay(grey, origin, dir, from, to, profile, fitWidth || grey.clips)) {
                return false;
            }
            clippedAt = clippingOf(profile.values, grey.clipHigh);
            const bool clipped = clippedAt != 0;
            if (clipped) {
                request.levelsOnly = false;
            }
            // The width is the pixels' (fitted as the frame interpolates them)
            // wherever it is fitted, so that it means one thing.
            const bool pixelwise = clipped || fitWidth;
            fit = fitProfileIn(profile.ts, profile.values, request, pixelwise ? &profile.taps : nullptr, probeFit);
            if (fit.ok && request.levelsOnly) {
                const double noise = contrastNoise(grey, origin, dir, profile, 0.0, request.width, noiseTables);
                probeNoise2 += noise * noise;
                ++noiseProbes;
            }
            return fit.ok;
        };
        // The contrast first, at a width assumed (a wrong one scales every
        // probe's alike, which leaves the harmonic's share as it is), but
        // where the frame clips at the blur's own: a clipped step's height
        // is found only beside its width. The width probes' heights are
        // kept too: where a clipped outline's plateau shows the light, they
        // are all the probes need to give.
        std::vector<double> widthAngles, widthContrasts;
        auto measureWidth = [&]() {
            // On a circle the frame does not clip, rounded up: a small
            // outline's few rays would otherwise give up to half as many
            // probes again, each a full fit, for a median that there sets
            // only the curvature's shift, the same on every ray (the radius),
            // and the light's ramp. An ellipse's curvature changes round it,
            // so its shift moves the centre too; where the frame clips, the
            // probes' heights weigh the clipped fit's start. Both keep all.
            const bool atMost = !grey.clips && !model.elliptic;
            const size_t widthStride = std::max<size_t>(
                1, atMost ? (edges.size() + kWidthProbes - 1) / kWidthProbes : edges.size() / kWidthProbes);
            for (size_t k = widthStride / 2; k < edges.size(); k += widthStride) {
                ProfileFit fit;
                double angle = 0.0, t = 0.0;
                int clippedAt = 0;
                if (probe(edges[k], kDefaultWidth, true, fit, angle, t, clippedAt)) {
                    widths.push_back(fit.params.v[kWidth]);
                    widthAngles.push_back(angle);
                    widthContrasts.push_back(std::abs(fit.params.v[kContrast]));
                }
            }
        };
        if (grey.clips) {
            measureWidth();
        }
        const double contrastWidth = widths.empty() ? kDefaultWidth : medianOf(widths);
        // Never so far apart that fewer probes are left than the harmonic
        // needs; where the frame clips each probe also weighs the height
        // the clipped rays' fit starts from, and all are kept unless the
        // plateau shows the light (below).
        const size_t probeSpread =
            grey.clips ? 1 : std::min(kMinProbeStride, std::max<size_t>(1, edges.size() / kMinProbes));
        const size_t stride = std::max(probeSpread, edges.size() / kProbes);
        // Where the probes' rays meet the outline, as the scan found it: a
        // clipped outline's plateau is read at their distance from it before
        // the contrast probes, since the light it shows decides whether they
        // are fitted at all.
        std::vector<double> peakAngles, peakRadii;
        for (size_t k = 0; k < edges.size(); k += stride) {
            cv::Point2d ray;
            peakAngles.push_back(rayOf(edges[k], ray));
            peakRadii.push_back((c[edges[k]].point - scan.centre).dot(ray));
        }
        std::vector<ProfileFitRequest> requests(edges.size());
        std::vector<cv::Point2d> dirs(edges.size());  // the cosine and sine of rayAngles
        std::vector<double> rayAngles(edges.size());
        std::vector<size_t> modelled;
        std::vector<int> clipping(edges.size(), 0);
        // Whether the ray's unclipped side is the step's far one: a bright
        // disk's, clipped inside; a dark disk's is its inside.
        auto farSideUnclipped = [&](size_t k) { return (sign < 0) == (clipping[k] > 0); };
        for (size_t k = 0; k < edges.size(); ++k) {
            rayAngles[k] = rayOf(edges[k], dirs[k]);
            requests[k] = requestFor(edges[k], dirs[k], kDefaultWidth);
            clipping[k] = profileClipping(grey, scan.centre, dirs[k], requests[k]);
            if (clipping[k] != 0 || requests[k].neighbour) {
                modelled.push_back(k);
            }
        }
        // A clipped step hides part of its height, and how much its fit
        // puts there trades against its edge; the level of its unclipped
        // side is plain to see, and a light's ramp multiplies it as it does
        // the contrast. It is read from one distance from the outline all
        // round: the derivative's peaks lie further out where more of the
        // step is clipped, and the step's tail read from them would mix into
        // the level by the light itself, flattening its harmonic.
        std::vector<double> plateauAngles, unclippedLevels, plateauReaches, plateauWeights;
        double edgeRadius = 0.0;
        std::vector<size_t> clippedEdges;
        for (size_t k = 0; k < edges.size(); ++k) {
            if (clipping[k] != 0) {
                clippedEdges.push_back(k);
            }
        }
        edgesSeen += edges.size();
        edgesClipped += clippedEdges.size();
        if (!clippedEdges.empty() && !peakRadii.empty()) {
            const int g = model.edges > 1 && model.sign[1] == sign ? 1 : 0;
            auto outline = [&](double theta) {
                const double d = model.elliptic ? 1.0 + model.ellipticity[0] * std::cos(2.0 * theta) +
                                                      model.ellipticity[1] * std::sin(2.0 * theta)
                                                : 1.0;
                return model.radius[g] / std::sqrt(std::max(d, 1e-6));
            };
            std::vector<double> offsets(peakRadii.size());
            for (size_t i = 0; i < peakRadii.size(); ++i) {
                offsets[i] = peakRadii[i] - outline(peakAngles[i]);
            }
            const double peaks = medianOf(offsets);
            const double reach = kPlateauWidths * contrastWidth;
            const size_t plateauStride = std::max<size_t>(1, clippedEdges.size() / kPlateauRays);
            // Where a ray's read of the given span starts and whether it lies in the grey region.
            auto readFrom = [&](size_t k, double span) {
                const double edge = outline(rayAngles[k]) + peaks;
                return farSideUnclipped(k) ? edge + reach : edge - reach - span;
            };
            auto inside = [&](size_t k, double from, double span) {
                const cv::Point2d origin = scan.centre - cv::Point2d(grey.region.x, grey.region.y);
                const double maxX = grey.pixels.cols - 1.0, maxY = grey.pixels.rows - 1.0;
                for (const double t : {from, from + span}) {
                    const cv::Point2d at = origin + t * dirs[k];
                    if (at.x < 0.0 || at.y < 0.0 || at.x > maxX || at.y > maxY) {
                        return false;
                    }
                }
                return true;
            };
            // Each ray reads as far as the grey region lets it, up to the
            // longest read, and never less than the short one.
            const double longest = std::max(kLongPlateauSpan, kPlateauReachShare * model.radius[g]);
            std::vector<double> values;
            for (size_t q = 0; q < clippedEdges.size(); q += plateauStride) {
                const size_t k = clippedEdges[q];
                double span = longest;
                while (span > kPlateauSpan && !inside(k, readFrom(k, span), span)) {
                    span = std::max(kPlateauSpan, span - kPlateauSpanStep);
                }
                const double theta = rayAngles[k];
                const double from = readFrom(k, span);
                const int count = static_cast<int>(std::ceil(span / kPlateauStep)) + 1;
                if (sampleWhole(grey, scan.centre, dirs[k], from, count, values, nullptr,
                                kPlateauStep)) {
                    plateauAngles.push_back(theta);
                    unclippedLevels.push_back(medianInPlace(values));
                    plateauReaches.push_back(from + 0.5 * span);
                    plateauWeights.push_back(span / kPlateauSpan);
                    edgeRadius += outline(theta) + peaks;
                }
            }
            edgeRadius /= std::max<size_t>(1, plateauAngles.size());
            // The harmonic as it would be at the edge.
            for (double& r : plateauReaches) {
                r /= edgeRadius;
            }
        }
        // The light as the clipped outline's plateau shows it, the same
        // harmonic as the contrast's below.
        cv::Vec3d light(0.0, 0.0, 0.0);
        double lightVariance = 0.0, lightScatter = 0.0;
        const bool lightShown = 2 * plateauAngles.size() > peakAngles.size() &&
                                plateauAngles.size() >= kMinProbes && edgeRadius > 0.0 &&
                                harmonicFit(plateauAngles, unclippedLevels, light, lightVariance, lightScatter,
                                            &plateauReaches, &plateauWeights) &&
                                light[0] > kMinLitLevel * lightScatter;
        // Where the plateau shows the light, its harmonic replaces the
        // probes' and they give only the mean height the shared step starts
        // from: the width probes', fitted already, suffice. The contrast
        // probes are fitted where too few of those held.
        const bool widthProbesSuffice = lightShown && widthAngles.size() >= kMinProbes;
        if (widthProbesSuffice) {
            angles = widthAngles;
            contrasts = widthContrasts;
        } else {
            for (size_t k = 0; k < edges.size(); k += stride) {
                ProfileFit fit;
                double angle = 0.0, t = 0.0;
                int clippedAt = 0;
                if (probe(edges[k], contrastWidth, false, fit, angle, t, clippedAt)) {
                    angles.push_back(angle);
                    contrasts.push_back(std::abs(fit.params.v[kContrast]));
                    radii.push_back(t);
                }
            }
        }
        // The light: the contrast round the outline, m0 + m1 cos + m2 sin,
        // robustly; a light that changes linearly across the frame changes it so.
        cv::Vec3d m(0.0, 0.0, 0.0);
        bool ramp = false;
        double variance = 0.0, scatter = 0.0;
        const bool haveContrast = angles.size() >= kMinProbes &&
                                  harmonicFit(angles, contrasts, m, variance, scatter) && m[0] > 0.0;
        const bool lit = haveContrast && lightShown;
        // The probes scatter by the frame's noise alone, whatever the object;
        // what they scatter by beyond it is the object's own.
        const double noiseScatter2 = noiseProbes > 0 ? probeNoise2 / noiseProbes : 0.0;
        double ownScatter = std::sqrt(std::max(0.0, scatter * scatter - noiseScatter2));
        if (lit) {
            // The light's harmonic at the edge in the contrast's units.
            const double scale = m[0] / light[0];
            m[1] = light[1] * scale;
            m[2] = light[2] * scale;
            variance = lightVariance * scale * scale *
                       sharedPixelFactor(plateauAngles, unclippedLevels, light, lightScatter, plateauReaches,
                                         plateauWeights);
            scatter = lightScatter * scale;
            ownScatter = scatter;
        }
        if (haveContrast && std::hypot(m[1], m[2]) < kRampOverScatter * ownScatter) {
            m[1] = m[2] = 0.0;
        }
        if (haveContrast && (m[1] != 0.0 || m[2] != 0.0)) {
            // A light's ramp changes the contrast smoothly round the outline;
            // an object's own relief or sheen (a coin's) makes it scatter from
            // probe to probe, and its harmonic says nothing about the light.
            // Where the light is even the probes' noise still gives a small
            // harmonic, and correcting for it would only add that noise to
            // the centre: the harmonic is shrunk by its significance (a
            // positive-part James-Stein factor), which leaves a clear ramp whole.
            const double amplitude2 = m[1] * m[1] + m[2] * m[2];
            const double shrink = std::max(0.0, 1.0 - kSignificance * variance / amplitude2);
            m[1] *= shrink;
            m[2] *= shrink;
            ramp = shrink > 0.0;
        }
        // The blur's width: every edge's curvature moves its peak by it.
        if (widths.empty()) {
            measureWidth();
        }
        double width = widths.empty() ? kDefaultWidth : medianOf(widths);
        // Without the contrast probes, the outline's radius is where all
        // their rays' peaks lie.
        const std::vector<double>& probeRadii = widthProbesSuffice ? peakRadii : radii;
        const double radius = probeRadii.empty() ? 0.0 : medianOf(probeRadii);

        // Clipping and a neighbouring step: the peak the derivative finds on
        // the fitted profile, against the fitted profile's edge. A clipped
        // step shows too little of itself to fix its own height apart from
        // its edge: the height is the outline's, and so is the light's
        // change along the ray, which decides how much of the step the
        // clipping hides; the background's slope is its level's share of
        // that change. A neighbour's pull changes slowly round an outline,
        // so a few hundred such rays are fitted and the others between them
        // take the nearest one's.
        auto hold = [&](size_t k) {
            // Along an oblique ray the step is wider by 1 / cos.
            requests[k].width = width / std::cos(obliquity(model, rayAngles[k]));
            if (!haveContrast) {
                return;
            }
            const double c = dirs[k].x, s = dirs[k].y;
            const double level = m[0] + m[1] * c + m[2] * s;
            requests[k].contrast = sign * level;
            if (clipping[k] != 0 && radius > 0.0 && level > kMinRelativeContrast * m[0]) {
                const double g = (m[1] * c + m[2] * s) / (radius * level);
                requests[k].heldContrastSlope = requests[k].contrast * g;
                if (lit) {
                    const double plateau = light[0] * level / m[0];
                    requests[k].slope = plateau * g - (farSideUnclipped(k) ? requests[k].heldContrastSlope : 0.0);
                }
            }
        };
        // How hold's height, contrast slope, background slope and width of a
        // clipped ray follow the light's harmonic (m1, m2).
        auto heldByLight = [&](size_t k) {
            cv::Matx<double, 4, 2> d = cv::Matx<double, 4, 2>::zeros();
            const double c = dirs[k].x, s = dirs[k].y;
            const double level = m[0] + m[1] * c + m[2] * s;
            d(0, 0) = sign * c;
            d(0, 1) = sign * s;
            if (clipping[k] != 0 && radius > 0.0 && level > kMinRelativeContrast * m[0]) {
                // The contrast slope is sign (m1 c + m2 s) / radius.
                d(1, 0) = sign * c / radius;
                d(1, 1) = sign * s / radius;
                if (lit) {
                    const double plateau = light[0] / (m[0] * radius);
                    const double far = farSideUnclipped(k) ? 1.0 : 0.0;
                    d(2, 0) = plateau * c - far * d(1, 0);
                    d(2, 1) = plateau * s - far * d(1, 1);
                }
            }
            return d;
        };
        // How hold's four follow the shared step's scale of the height and
        // its width, as fitSharedStep's model has them.
        auto heldByShared = [&](size_t k) {
            cv::Matx<double, 4, 2> d = cv::Matx<double, 4, 2>::zeros();
            d(0, 0) = requests[k].contrast;
            d(1, 0) = requests[k].heldContrastSlope;
            d(2, 0) = farSideUnclipped(k) ? -requests[k].heldContrastSlope : 0.0;
            d(3, 1) = requests[k].width / width;
            return d;
        };
        bool ownEdges = false;
        // What the shared step leaves uncertain in the centre along x and y,
        // and the variance of the light's harmonic (m1, m2) as the clipped
        // rays' requests hold it.
        cv::Vec2d sharedVariances(0.0, 0.0);
        double sharedRadiusVariance = 0.0;
        double fewRaysScaleVariance = 0.0;  // the few rays' fit's scale variance times their number
        double lightVarianceHeld = 0.0;
        std::vector<size_t> clippedModelled;
        for (size_t k : modelled) {
            if (clipping[k] != 0 && !requests[k].neighbour) {
                clippedModelled.push_back(k);
            }
        }
        if (lit && clippedModelled.size() >= kMinProbes) {
            // The height and the blur from the clipped rays together.
            std::vector<SharedStepRay> shared;
            const size_t sharedStride = std::max<size_t>(1, clippedModelled.size() / kSharedRays);
            for (size_t q = 0; q < clippedModelled.size(); q += sharedStride) {
                const size_t k = clippedModelled[q];
                hold(k);
                SharedStepRay ray;
                ray.request = requests[k];
                ray.sharedWidth = width;
                ray.slopeFollowsContrast = farSideUnclipped(k);
                ray.angle = rayAngles[k];
                const double window = edgeWindow(requests[k].width);
                const double from = requests[k].edge - window;
                const int count = static_cast<int>(std::ceil(2.0 * window / kFineStep)) + 1;
                if (sampleWhole(grey, scan.centre, dirs[k], from, count, ray.values, &ray.taps)) {
                    for (int i = 0; i < count; ++i) {
                        ray.ts.push_back(from + i * kFineStep);
                    }
                    shared.push_back(std::move(ray));
                }
            }
            const SharedStep step = fitSharedStep(shared, width);
            ownEdges = step.ok;
            if (step.ok) {
                m *= step.scale;
                lightVarianceHeld = ramp ? variance * step.scale * step.scale : 0.0;
                width = step.width;
                sharedVariances = sharedStepCentreVariances(shared, step);
                sharedRadiusVariance = sharedStepRadiusVariance(step);
                fewRaysScaleVariance = step.covariance(0, 0) * static_cast<double>(shared.size());
            }
        }
        const double spread = width * width + kBilinearVariance + kernelSigma * kernelSigma;
        if (ramp && radius > 0.0) {
            // The shift's first harmonic is the centre's move: (m1, m2)
            // spread / (radius m0), with m1's and m2's variance.
            const double lever = spread / (radius * m[0]);
            result.centreVariance = std::max(result.centreVariance, variance * lever * lever);
        }
        for (size_t k : modelled) {
            hold(k);
        }
        std::vector<double> bias(edges.size(), 0.0);
        PeakBiasBuffers peakBuffers;
        const size_t modelStride = std::max<size_t>(1, modelled.size() / kModelledRays);
        double lastBias = 0.0, lastClipped = 0.0;
        ClippedFitStart carried;
        // The centre's derivatives by the light's harmonic through the
        // clipped edges (rows x and y), a circle's centre moving by 2/N of
        // the sum of its edges' moves along their rays.
        cv::Matx22d centreByLight = cv::Matx22d::zeros();
        const double lever = 2.0 / static_cast<double>(edges.size());
        // The shared step was fitted on a few dozen of the clipped rays; its
        // height and blur, left at that fit's noise, move the clipped edges
        // alike on one side of a ramp and so the centre (on the lab's clipped
        // disks under ramps the centre scattered 1.75 times its bound, 1.5
        // times with the step fitted on every clipped ray). Every clipped
        // ray's own fit says what its samples hold of them: summed, one
        // Gauss-Newton step from the few rays' fit to all of them, each ray's
        // edge following by its derivatives.
        SharedRefit refit;
        for (size_t q = 0; q < modelled.size(); ++q) {
            // Where the shared step is known, a clipped ray's edge is its own
            // fit's, its samples about where the last one's lay from its peak
            // (it changes slowly round the outline); a neighbour's pull, and a
            // clipped one's without the shared step, is shared with the rays
            // about. The fit's level starts from the last clipped ray's
            // beside it (ClippedFitStart).
            const size_t k = modelled[q];
            if (clipping[k] != 0 && ownEdges) {
                if (q == 0 || modelled[q - 1] + 1 != k) {
                    carried = ClippedFitStart{};
                }
                ProfileFitRequest started = requests[k];
                started.edge += lastClipped;
                ProfileFit own;
                lastBias = lastClipped + peakBias(grey, scan.centre, dirs[k], started, wideSmoothing, true, peakBuffers,
                                                &own, &carried);
                lastClipped = lastBias;
                const cv::Matx<double, 1, 2> edgeByLight = own.edgeByHeld.t() * heldByLight(k);
                for (int j = 0; j < 2; ++j) {
                    centreByLight(0, j) += lever * dirs[k].x * edgeByLight(0, j);
                    centreByLight(1, j) += lever * dirs[k].y * edgeByLight(0, j);
                }
                refit.add(k, own, heldByShared(k), lever * dirs[k]);
            } else {
                carried = ClippedFitStart{};
                if (q % modelStride == 0) {
                    lastBias = peakBias(grey, scan.centre, dirs[k], requests[k], wideSmoothing, false, peakBuffers);
                }
            }
            bias[k] = lastBias;
        }
        if (ownEdges && refit.solve() &&
            fewRaysScaleVariance <= kRefitAgreement * refit.covariance(0, 0) * static_cast<double>(refit.rays.size())) {
            for (size_t i = 0; i < refit.rays.size(); ++i) {
                bias[refit.rays[i]] += refit.edgeByShared[i].dot(refit.step);
            }
            // Round an ellipse the edges move the centre otherwise than a
            // circle's 2/N along their rays, and a partly clipped ellipse
            // under a ramp keeps a model error of about 0.01 px that the few
            // rays' variance holds and the refit's would not (measured at
            // axes 1 : 0.75, a ramp of 30 % across the radius: 5 sigma).
            if (!model.elliptic) {
                sharedVariances = refit.centreVariances();
                sharedRadiusVariance = refit.radiusVariance();
            }
        }
        if (ownEdges) {
            result.radiusVariance = std::max(result.radiusVariance,
                                             sharedRadiusVariance + kClippedRadiusModelError * kClippedRadiusModelError);
            // The shared step's and the light's harmonic's shares of the
            // clipped edges' moves, along the worse axis.
            double worst = 0.0;
            for (int axis = 0; axis < 2; ++axis) {
                const double byLight = centreByLight(axis, 0) * centreByLight(axis, 0) +
                                       centreByLight(axis, 1) * centreByLight(axis, 1);
                worst = std::max(worst, sharedVariances[axis] + lightVarianceHeld * byLight);
            }
            result.centreVariance = std::max(result.centreVariance, worst);
        }

        // A curved edge's gradient, blurred, falls off as sqrt(R / rho) across
        // it, which puts its peak s^2 / (2 R) inside (towards the centre of
        // curvature) whatever the polarity and the smoothing along the ray:
        // s^2 the blur's and the pixels' (width^2) and the interpolation's
        // (kBilinearVariance), R the outline's radius of curvature. On a
        // circle of 5 px that is a tenth of a pixel off its radius.
        const int g = model.edges == 2 && sign == model.sign[1] ? 1 : 0;
        const double curvatureSpread = widths.empty() ? 0.0 : width * width + kBilinearVariance;
        std::vector<cv::Point2d> moved(edges.size());
        for (size_t k = 0; k < edges.size(); ++k) {
            const double angle = rayAngles[k];
            double shift = bias[k];
            const double curvature = outlineCurvature(model, g, angle);
            shift += 0.5 * curvatureSpread * curvature / std::cos(obliquity(model, angle));
            // A clipped ray's fitted model holds the light's pull already.
            if (ramp && radius > 0.0 && clipping[k] == 0) {
                const double level = m[0] + m[1] * dirs[k].x + m[2] * dirs[k].y;
                if (level > kMinRelativeContrast * m[0]) {
                    // The contrast's relative change per px along the ray, and
                    // the peak's shift it causes: g (s^2 + sigma^2).
                    const double g = (m[1] * dirs[k].x + m[2] * dirs[k].y) / (radius * level);
                    shift -= g * spread;
                }
            }
            moved[k] = c[edges[k]].point + shift * dirs[k];
        }
        for (size_t k = 0; k < edges.size(); ++k) {
            result.moved = result.moved || moved[k] != scan.candidates[edges[k]].point;
            scan.candidates[edges[k]].point = moved[k];
        }
    }
    result.clipped = 2 * edgesClipped > edgesSeen;
    return result;
}

}  // namespace calicenter::measure::detail

#include "measure/measure_detail.h"

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <cmath>

namespace calicenter::measure::detail {

namespace {

constexpr int kMaxSamples = 8192;    // per profile, so a huge band stays bounded
constexpr int kMinRays = 32;         // a small circle still gets a full set of rays

struct Kernel {
    std::vector<double> weights;     // w[j] for offsets 1..half, antisymmetric
    int half = 0;
    double gain = 0.0;               // standard deviation of the answer to unit white noise
};

// Derivative of Gaussian at the given sample spacing, scaled so that a ramp
// of slope 1 answers 1.
Kernel derivativeKernel(double sigma, double step) {
    Kernel k;
    k.half = static_cast<int>(std::ceil(3.0 * sigma / step));
    k.weights.resize(k.half + 1, 0.0);
    double norm = 0.0;
    for (int j = 1; j <= k.half; ++j) {
        const double t = j * step;
        k.weights[j] = t * std::exp(-t * t / (2.0 * sigma * sigma));
        norm += 2.0 * k.weights[j] * t;
    }
    for (double& w : k.weights) {
        w /= norm;
        k.gain += 2.0 * w * w;
    }
    k.gain = std::sqrt(k.gain);
    return k;
}

const Kernel& kernelFor(bool wide, bool coarse) {
    static const Kernel kernels[2][2] = {
        {derivativeKernel(kProfileSigma, kFineStep), derivativeKernel(kProfileSigma, kCoarseStep)},
        {derivativeKernel(kWideProfileSigma, kFineStep), derivativeKernel(kWideProfileSigma, kCoarseStep)}};
    return kernels[wide][coarse];
}

// The part [t0, t1] of the line centre + t * dir inside the box, or false.
bool clipToBox(cv::Point2d centre, cv::Point2d dir, const cv::Rect2d& box, double& t0, double& t1) {
    const double origin[2] = {centre.x, centre.y};
    const double d[2] = {dir.x, dir.y};
    const double lo[2] = {box.x, box.y};
    const double hi[2] = {box.x + box.width, box.y + box.height};
    for (int axis = 0; axis < 2; ++axis) {
        if (std::abs(d[axis]) < 1e-12) {
            if (origin[axis] < lo[axis] || origin[axis] > hi[axis]) {
                return false;
            }
            continue;
        }
        double a = (lo[axis] - origin[axis]) / d[axis];
        double b = (hi[axis] - origin[axis]) / d[axis];
        if (a > b) {
            std::swap(a, b);
        }
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
    }
    return t0 <= t1;
}

// The angles [first, first + span] under which rays from centre meet the box.
void anglesTowards(const cv::Rect2d& box, cv::Point2d centre, double& first, double& span) {
    if (box.contains(centre)) {
        first = 0.0;
        span = 2.0 * kPi;
        return;
    }
    const cv::Point2d mid(box.x + box.width / 2.0, box.y + box.height / 2.0);
    const double towards = std::atan2(mid.y - centre.y, mid.x - centre.x);
    double lo = 0.0, hi = 0.0;
    const cv::Point2d corners[4] = {{box.x, box.y}, {box.x + box.width, box.y},
                                    {box.x, box.y + box.height}, {box.x + box.width, box.y + box.height}};
    for (const cv::Point2d& corner : corners) {
        double a = std::atan2(corner.y - centre.y, corner.x - centre.x) - towards;
        a = std::remainder(a, 2.0 * kPi);
        lo = std::min(lo, a);
        hi = std::max(hi, a);
    }
    first = towards + lo;
    span = hi - lo;
}

// The kernel's answer at samples first..last of the profile, into the same
// places of response. Where the processor has them, four samples at a time
// in two-lane vectors, each summed in the kernel's order as one alone would
// be (a product and a sum, never fused): the sums do not wait on one another
// and give the same bits as one by one.
void derivativeAlong(const std::vector<double>& profile, const Kernel& kernel, int first, int last,
                     std::vector<double>& response) {
    const double* w = kernel.weights.data();
    const double* p = profile.data();
    int i = first;
#if CV_SIMD128_64F
    for (; i + 3 <= last; i += 4) {
        cv::v_float64x2 low = cv::v_setzero_f64(), high = cv::v_setzero_f64();
        for (int j = 1; j <= kernel.half; ++j) {
            const cv::v_float64x2 weight = cv::v_setall_f64(w[j]);
            low = low + weight * (cv::v_load(p + i + j) - cv::v_load(p + i - j));
            high = high + weight * (cv::v_load(p + i + 2 + j) - cv::v_load(p + i + 2 - j));
        }
        cv::v_store(response.data() + i, low);
        cv::v_store(response.data() + i + 2, high);
    }
#endif
    for (; i <= last; ++i) {
        double sum = 0.0;
        for (int j = 1; j <= kernel.half; ++j) {
            sum += w[j] * (p[i + j] - p[i - j]);
        }
        response[i] = sum;
    }
}

struct Peak {
    int ray;
    double t;
    double value;  // signed derivative
};

// The part of a candidate's threshold the noise sets (noise: the pixels',
// gain: the kernel's answer to unit noise).
double noiseThreshold(const ScanRequest& request, double noise, double gain) {
    return std::max(request.noiseMultiple * noise * gain, 1e-9);
}

// The peaks that become candidates: an edge must stand out of the noise the
// derivative carries (noiseGain: its standard deviation), and must not be a
// ripple beside the edges the rays mostly see. noise: the pixels', gain:
// the kernel's answer to unit noise.
void keepCandidates(const std::vector<Peak>& peaks, std::vector<double> rayMaxima, double noise, double gain,
                    const ScanRequest& request, const std::vector<cv::Point2d>& directions, EdgeScan& scan) {
    if (peaks.empty()) {
        return;
    }
    const size_t upperRank = rayMaxima.size() * 3 / 4;
    const double upper = orderStatistic(std::move(rayMaxima), upperRank);
    const double threshold = std::max(noiseThreshold(request, noise, gain), 0.1 * upper);

    const int keep = std::max(1, request.maxPerSign);
    scan.candidates.reserve(peaks.size());  // each candidate is a peak
    std::vector<Peak> kept;
    for (size_t begin = 0; begin < peaks.size();) {
        size_t end = begin;
        while (end < peaks.size() && peaks[end].ray == peaks[begin].ray) {
            ++end;
        }
        for (const int sign : {+1, -1}) {
            kept.clear();
            for (size_t i = begin; i < end; ++i) {
                if (peaks[i].value * sign >= threshold) {
                    kept.push_back(peaks[i]);
                }
            }
            std::sort(kept.begin(), kept.end(),
                      [](const Peak& a, const Peak& b) { return std::abs(a.value) > std::abs(b.value); });
            kept.resize(std::min<size_t>(kept.size(), keep));
            for (const Peak& p : kept) {
                EdgeCandidate c;
                c.ray = p.ray;
                c.point = request.centre + p.t * directions[p.ray];
                c.strength = std::abs(p.value);
                c.sign = sign;
                scan.candidates.push_back(c);
            }
        }
        begin = end;
    }
}

// One ray's peaks of one image's derivative answer[lo - 1 .. hi + 1] (the
// ray's samples t0 + i * step), those that may pass least, and the ray's
// largest answer.
void rayPeaks(const double* answer, int lo, int hi, int ray, double t0, double step, double least,
              std::vector<Peak>& peaks, std::vector<double>& rayMaxima) {
    double rayMax = 0.0;
    int at = lo - 1;
#if CV_SIMD128_64F
    // Two lanes at a time, each answer's magnitude taken as std::max takes
    // it (a NaN passed over): the largest is the same whatever the order.
    // A NaN is made 0, below or at every magnitude, before the lanes' max:
    // what that does with a NaN is the machine's (x86 keeps the second
    // operand, ARM's NEON gives the NaN).
    const cv::v_float64x2 zero = cv::v_setzero_f64();
    cv::v_float64x2 largest = zero;
    for (; at + 1 <= hi + 1; at += 2) {
        const cv::v_float64x2 v = cv::v_load(answer + at);
        largest = cv::v_max(cv::v_select(v == v, cv::v_abs(v), zero), largest);
    }
    double lanes[2];
    cv::v_store(lanes, largest);
    rayMax = std::max(lanes[0], lanes[1]);
#endif
    for (; at <= hi + 1; ++at) {
        rayMax = std::max(rayMax, std::abs(answer[at]));
    }
    rayMaxima.push_back(rayMax);
    for (int i = lo; i <= hi; ++i) {
        const double r0 = answer[i - 1], r1 = answer[i], r2 = answer[i + 1];
        // Most of a noisy profile is passed over before the extremum's
        // tests, whose outcomes the noise makes a coin toss for the branch
        // predictor.
        if (!peakMayReach(r0, r1, r2, least)) {
            continue;
        }
        const bool maximum = r1 > 0.0 && r1 > r0 && r1 >= r2;
        const bool minimum = r1 < 0.0 && r1 < r0 && r1 <= r2;
        if (!maximum && !minimum) {
            continue;
        }
        double offset = 0.0, value = 0.0;
        parabolaPeak(r0, r1, r2, offset, value);
        if (std::abs(value) >= least) {
            peaks.push_back({ray, t0 + (i + offset) * step, value});
        }
    }
}

}  // namespace

const std::vector<double>& derivativeWeights(bool wideSmoothing) {
    return kernelFor(wideSmoothing, false).weights;
}

void parabolaPeak(double r0, double r1, double r2, double& offset, double& value) {
    const double curvature = r0 - 2.0 * r1 + r2;
    offset = curvature != 0.0 ? std::clamp(0.5 * (r0 - r2) / curvature, -0.5, 0.5) : 0.0;
    value = r1 - 0.25 * (r0 - r2) * offset;
}

bool peakMayReach(double r0, double r1, double r2, double least) {
    // The offset is at most half a sample, so the parabola adds at most
    // |r0 - r2| / 8 to r1; twice that leaves room for the rounding.
    return std::abs(r1) + 0.25 * std::abs(r0 - r2) >= least;
}

double circleFractionInFrame(cv::Size frame, cv::Point2d centre, double radius) {
    // Probed only under the angles that see the frame, so that the sliver
    // of a huge circle is still measured.
    constexpr int kProbes = 1024;
    const cv::Rect2d box(-0.5, -0.5, frame.width, frame.height);
    // A circle well inside the frame has every probe inside: the count is
    // the whole, as the probes would find it. The margin is far beyond the
    // rounding of a probe's position.
    const double reach = std::abs(radius) + 1e-6 * (std::abs(radius) + std::abs(centre.x) + std::abs(centre.y) + 1.0);
    if (centre.x - reach > box.x && centre.x + reach < box.x + box.width && centre.y - reach > box.y &&
        centre.y + reach < box.y + box.height) {
        return 1.0;
    }
    double first = 0.0, span = 0.0;
    anglesTowards(box, centre, first, span);
    int inside = 0;
    for (int k = 0; k < kProbes; ++k) {
        const double a = first + span * (k + 0.5) / kProbes;
        if (box.contains(centre + radius * cv::Point2d(std::cos(a), std::sin(a)))) {
            ++inside;
        }
    }
    return span / (2.0 * kPi) * inside / kProbes;
}

void RayTaps::along(double x0, double y0, cv::Point2d dir, double t0, double step, int n) {
    offset_.resize(n);
    fx_.resize(n);
    fy_.resize(n);
    size_t* offset = offset_.data();
    double* fx = fx_.data();
    double* fy = fy_.data();
    const size_t stride = stride_;
    const int lastX = lastX_, lastY = lastY_;
    int i = 0;
#if CV_SSE2
    // A coordinate past the last pixel pair reads that pair: its whole part
    // is the last one's, as min(whole part, last) would make it, when the
    // coordinate is held below last + 1 first (the fraction is the
    // coordinate's own).
    const __m128d zero = _mm_setzero_pd(), vstep = _mm_set1_pd(step), vt0 = _mm_set1_pd(t0);
    const __m128d vx0 = _mm_set1_pd(x0), vy0 = _mm_set1_pd(y0);
    const __m128d dx = _mm_set1_pd(dir.x), dy = _mm_set1_pd(dir.y);
    const __m128d heldX = _mm_set1_pd(lastX + 0.5), heldY = _mm_set1_pd(lastY + 0.5);
    // The offsets in 64-bit lanes, the whole parts (never negative) widened
    // and the row's by the stride multiplied there, where a store of the
    // whole parts and their reading back one by one stalled each pair (a
    // stride and an offset of 64 bits, as size_t has on the machines that
    // have these vectors).
    const __m128i vstride = _mm_set1_epi32(static_cast<int>(stride));
    __m128d index = _mm_set_pd(1.0, 0.0);  // i and i + 1, whole, exact
    const __m128d two = _mm_set1_pd(2.0);
    const bool wideLanes = sizeof(size_t) == sizeof(std::uint64_t) && stride <= 0xFFFFFFFFu;
    for (; wideLanes && i + 2 <= n; i += 2, index = _mm_add_pd(index, two)) {
        const __m128d t = _mm_add_pd(vt0, _mm_mul_pd(index, vstep));
        const __m128d x = _mm_max_pd(_mm_add_pd(vx0, _mm_mul_pd(t, dx)), zero);
        const __m128d y = _mm_max_pd(_mm_add_pd(vy0, _mm_mul_pd(t, dy)), zero);
        const __m128i ix = _mm_cvttpd_epi32(_mm_min_pd(x, heldX)), iy = _mm_cvttpd_epi32(_mm_min_pd(y, heldY));
        _mm_storeu_pd(fx + i, _mm_sub_pd(x, _mm_cvtepi32_pd(ix)));
        _mm_storeu_pd(fy + i, _mm_sub_pd(y, _mm_cvtepi32_pd(iy)));
        const __m128i rows = _mm_mul_epu32(_mm_unpacklo_epi32(iy, iy), vstride);
        const __m128i columns = _mm_unpacklo_epi32(ix, _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(offset + i), _mm_add_epi64(rows, columns));
    }
#endif
    for (; i < n; ++i) {
        const double t = t0 + i * step;
        const double x = std::max(0.0, x0 + t * dir.x), y = std::max(0.0, y0 + t * dir.y);
        int ix = static_cast<int>(x);
        int iy = static_cast<int>(y);
        ix = ix < lastX + 1 ? ix : lastX;
        iy = iy < lastY + 1 ? iy : lastY;
        offset[i] = static_cast<size_t>(iy) * stride + ix;
        fx[i] = x - ix;
        fy[i] = y - iy;
    }
}

void RayTaps::sample(const float* data, double* out) const {
    const int n = static_cast<int>(offset_.size());
    const size_t* offset = offset_.data();
    const double* fxs = fx_.data();
    const double* fys = fy_.data();
    const size_t stride = stride_;
    int i = 0;
#if CV_SSE2
    for (; i + 2 <= n; i += 2) {
        const float* a = data + offset[i];
        const float* b = data + offset[i + 1];
        // Both samples' upper pixel pairs, then their lower ones.
        __m128 upper = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a));
        upper = _mm_loadh_pi(upper, reinterpret_cast<const __m64*>(b));
        __m128 lower = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a + stride));
        lower = _mm_loadh_pi(lower, reinterpret_cast<const __m64*>(b + stride));
        const __m128 left = _mm_shuffle_ps(upper, lower, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 right = _mm_shuffle_ps(upper, lower, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 step = _mm_sub_ps(right, left);
        const __m128d fx = _mm_loadu_pd(fxs + i), fy = _mm_loadu_pd(fys + i);
        const __m128d top = _mm_add_pd(_mm_cvtps_pd(left), _mm_mul_pd(fx, _mm_cvtps_pd(step)));
        const __m128d bottom = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(left, left)),
                                          _mm_mul_pd(fx, _mm_cvtps_pd(_mm_movehl_ps(step, step))));
        _mm_storeu_pd(out + i, _mm_add_pd(top, _mm_mul_pd(fy, _mm_sub_pd(bottom, top))));
    }
#endif
    for (; i < n; ++i) {
        const float* row0 = data + offset[i];
        const float* row1 = row0 + stride;
        const double top = row0[0] + fxs[i] * (row0[1] - row0[0]);
        const double bottom = row1[0] + fxs[i] * (row1[1] - row1[0]);
        out[i] = top + fys[i] * (bottom - top);
    }
}

EdgeScan scanEdges(const GreyFrame& grey, const ScanRequest& request) {
    EdgeScan scan;
    scanEdges(&grey, 1, request, &scan);
    return scan;
}

void scanEdges(const GreyFrame* planes, int count, const ScanRequest& request, EdgeScan* scans,
               MixedAnswers* mix) {
    std::fill(scans, scans + count, EdgeScan());
    const GreyFrame& grey = planes[0];
    const cv::Mat& pixels = grey.pixels;
    if (pixels.empty() || pixels.cols < 2 || pixels.rows < 2 || !(request.outer > request.inner)) {
        return;
    }
    for (int c = 1; c < count; ++c) {
        CV_Assert(planes[c].pixels.size() == pixels.size() && planes[c].pixels.step == pixels.step &&
                  planes[c].region == grey.region);
    }
    const double kStep = request.coarse ? kCoarseStep : kFineStep;
    const Kernel& kernel = kernelFor(request.wideSmoothing, request.coarse);
    const double pad = (kernel.half + 1) * kStep;
    const cv::Rect2d box(grey.region.x, grey.region.y, grey.region.width - 1, grey.region.height - 1);

    double first = 0.0, span = 0.0;
    anglesTowards(box, request.centre, first, span);
    const double midRadius = std::max((request.inner + request.outer) / 2.0, 1.0);
    double step = request.angleStep > 0.0 ? request.angleStep : 1.0 / midRadius;
    step = std::min(step, 2.0 * kPi / kMinRays);
    step = std::max(step, span / std::max(request.maxRays, 1));
    int rays = 0;
    if (span >= 2.0 * kPi) {
        // Evenly round the whole circle, so that no gap is an artefact.
        rays = std::max(kMinRays, static_cast<int>(std::lround(span / step)));
        step = span / rays;
    } else {
        rays = static_cast<int>(std::floor(span / step)) + 1;
    }

    // Per plane: its peaks and the rays' largest answers.
    std::vector<std::vector<Peak>> peaks(count);
    std::vector<std::vector<double>> rayMaxima(count);
    // Per plane, the least any candidate's threshold can be (keepCandidates'
    // without the rays' usual peak, which is known only at the end): a peak
    // below it is never kept, and is not stored.
    std::vector<double> leastThreshold(count);
    for (int c = 0; c < count; ++c) {
        leastThreshold[c] = noiseThreshold(request, planes[c].noise, kernel.gain);
        peaks[c].reserve(2 * static_cast<size_t>(rays));
        rayMaxima[c].reserve(rays);
    }
    if (mix != nullptr) {
        mix->rays.clear();
        mix->values.clear();
        // Each ray's answers span the band (more on an elliptic band's long
        // rays, which then grow the store).
        const double band = (request.outer - request.inner) / kStep + 3.0;
        mix->rays.reserve(rays);
        mix->values.reserve(static_cast<size_t>(rays) * static_cast<size_t>(std::min(band, 1.0 * kMaxSamples)));
    }
    RayTaps taps(pixels);
    std::vector<double> profile;
    std::vector<double> response;
    std::vector<cv::Point2d> directions(rays);
    const bool round = request.ellipticity[0] == 0.0 && request.ellipticity[1] == 0.0;
    int cast = 0;
    for (int k = 0; k < rays; ++k) {
        const double angle = first + k * step;
        const cv::Point2d dir(std::cos(angle), std::sin(angle));
        directions[k] = dir;
        const double stretch =
            round ? 1.0
                  : 1.0 / std::sqrt(std::max(1.0 + request.ellipticity[0] * std::cos(2.0 * angle) +
                                                 request.ellipticity[1] * std::sin(2.0 * angle),
                                             1e-6));
        const double inner = request.inner * stretch, outer = request.outer * stretch;
        double t0 = std::max(0.0, inner - pad);
        double t1 = outer + pad;
        if (!clipToBox(request.centre, dir, box, t0, t1)) {
            continue;
        }
        const int n = static_cast<int>(std::min<double>(kMaxSamples, std::floor((t1 - t0) / kStep) + 1));
        if (n < 2 * kernel.half + 3) {
            continue;
        }
        // Peaks only inside the band, where the whole kernel saw the profile.
        const int lo = static_cast<int>(
            std::clamp(std::ceil((inner - t0) / kStep), double(kernel.half + 1), double(n)));
        const int hi = static_cast<int>(
            std::clamp(std::floor((outer - t0) / kStep), -1.0, double(n - kernel.half - 2)));
        if (lo > hi) {
            continue;
        }
        ++cast;
        const double x0 = request.centre.x - grey.region.x, y0 = request.centre.y - grey.region.y;
        taps.along(x0, y0, dir, t0, kStep, n);
        profile.resize(n);
        response.resize(n);
        double* mixed = nullptr;
        if (mix != nullptr) {
            mix->rays.push_back({k, lo, hi, t0, mix->values.size()});
            mix->values.resize(mix->values.size() + (hi - lo + 3), 0.0);
            // Indexed as the ray's samples are: mixed[i] is sample i's.
            mixed = mix->values.data() + mix->rays.back().at - (lo - 1);
        }
        for (int c = 0; c < count; ++c) {
            taps.sample(planes[c].pixels.ptr<float>(), profile.data());
            derivativeAlong(profile, kernel, lo - 1, hi + 1, response);
            rayPeaks(response.data(), lo, hi, k, t0, kStep, leastThreshold[c], peaks[c], rayMaxima[c]);
            if (mixed != nullptr) {
                for (int i = lo - 1; i <= hi + 1; ++i) {
                    mixed[i] += mix->weights[c] * response[i];
                }
            }
        }
    }
    if (mix != nullptr) {
        mix->request = request;
        mix->scan.centre = request.centre;
        mix->scan.firstAngle = first;
        mix->scan.angleStep = step;
        mix->scan.rays = cast;
        mix->scan.directions = directions;
    }
    for (int c = 0; c < count; ++c) {
        EdgeScan& scan = scans[c];
        scan.centre = request.centre;
        scan.firstAngle = first;
        scan.angleStep = step;
        scan.rays = cast;
        keepCandidates(peaks[c], std::move(rayMaxima[c]), planes[c].noise, kernel.gain, request, directions, scan);
        if (c + 1 < count) {
            scan.directions = directions;
        } else {
            scan.directions = std::move(directions);
        }
    }
}

EdgeScan scanMix(const MixedAnswers& mix, double noise) {
    const ScanRequest& request = mix.request;
    const Kernel& kernel = kernelFor(request.wideSmoothing, request.coarse);
    const double step = request.coarse ? kCoarseStep : kFineStep;
    const double least = noiseThreshold(request, noise, kernel.gain);
    std::vector<Peak> peaks;
    std::vector<double> rayMaxima;
    rayMaxima.reserve(mix.rays.size());
    for (const MixedAnswers::Ray& ray : mix.rays) {
        rayPeaks(mix.values.data() + ray.at - (ray.lo - 1), ray.lo, ray.hi, ray.k, ray.t0, step, least, peaks,
                 rayMaxima);
    }
    EdgeScan scan = mix.scan;
    keepCandidates(peaks, std::move(rayMaxima), noise, kernel.gain, request, scan.directions, scan);
    return scan;
}

}  // namespace calicenter::measure::detail

#include "image/one_pass_avx2.h"

#include <immintrin.h>

// OpenCV 4.6's 8-bit grey: (3735 B + 19235 G + 9798 R + 2^14) >> 15.
#define CALICENTER_GRAY(b, g, r) (((3735 * (b)) + (19235 * (g)) + (9798 * (r)) + (1 << 14)) >> 15)

namespace {

// Grey of 8 pixels, as 32-bit values: pixels 0-3 in the low lane, 4-7 in the
// high one. Each lane takes its 4 pixels from 16 bytes loaded at p and at
// p + pixelBytes * 4, and shuffles them into 16-bit (blue, green) and
// (red, 0) pairs for one multiply-add each.
inline __m256i grayOf8(const unsigned char* p, int pixelBytes, __m256i blueGreen, __m256i red) {
    const __m256i pixels = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pixelBytes * 4)), 1);
    const __m256i bg = _mm256_shuffle_epi8(pixels, blueGreen);
    const __m256i r0 = _mm256_shuffle_epi8(pixels, red);
    const __m256i weightsBG = _mm256_set1_epi32((19235 << 16) | 3735);
    const __m256i weightsR = _mm256_set1_epi32(9798);
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(bg, weightsBG), _mm256_madd_epi16(r0, weightsR)),
                                         _mm256_set1_epi32(1 << 14));
    return _mm256_srli_epi32(sum, 15);
}

// Byte positions of blue, green (and of red, with zeros between) for 4
// pixels of 3 or 4 bytes; -1 gives a zero byte.
inline __m256i pairMask(int pixelBytes, int first, int second) {
    char m[16];
    for (int i = 0; i < 4; ++i) {
        m[4 * i] = static_cast<char>(pixelBytes * i + first);
        m[4 * i + 1] = -1;
        m[4 * i + 2] = second < 0 ? -1 : static_cast<char>(pixelBytes * i + second);
        m[4 * i + 3] = -1;
    }
    const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
    return _mm256_broadcastsi128_si256(lane);
}

// 16 grey bytes as 48 bytes of three equal channels.
inline void storeTriples(unsigned char* out, __m128i y) {
    const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i m1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i m2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(y, m0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(y, m1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_shuffle_epi8(y, m2));
}

}  // namespace

void grayAndRgbRowAvx2(const unsigned char* src, int channels, int cols, unsigned char* gray, unsigned char* rgb) {
    const __m256i blueGreen = pairMask(channels, 0, 1);
    const __m256i red = pairMask(channels, 2, -1);
    // After packing, the 4-pixel groups lie in the order 0 2 4 6 | 1 3 5 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // The last load of an iteration reads 16 bytes for 4 pixels of 3 bytes:
    // 4 bytes past them, so three-channel rows stop two pixels earlier.
    const int margin = channels == 3 ? 2 : 0;
    int x = 0;
    for (; x + 32 + margin <= cols; x += 32) {
        const unsigned char* p = src + channels * x;
        const __m256i s0 = grayOf8(p, channels, blueGreen, red);
        const __m256i s1 = grayOf8(p + channels * 8, channels, blueGreen, red);
        const __m256i s2 = grayOf8(p + channels * 16, channels, blueGreen, red);
        const __m256i s3 = grayOf8(p + channels * 24, channels, blueGreen, red);
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(s0, s1), _mm256_packs_epi32(s2, s3));
        const __m256i y = _mm256_permutevar8x32_epi32(packed, order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(gray + x), y);
        storeTriples(rgb + 3 * x, _mm256_castsi256_si128(y));
        storeTriples(rgb + 3 * x + 48, _mm256_extracti128_si256(y, 1));
    }
    for (; x < cols; ++x) {
        const unsigned char* p = src + channels * x;
        const unsigned char y = static_cast<unsigned char>(CALICENTER_GRAY(p[0], p[1], p[2]));
        gray[x] = y;
        rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = y;
    }
}

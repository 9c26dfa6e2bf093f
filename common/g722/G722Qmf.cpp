#include "G722Qmf.h"

#include "G722Tables.h"

#include <algorithm>
#include <emmintrin.h>

namespace lumo::g722 {

namespace {

static_assert(kQmfTaps == sizeof kQmfCoeffs / sizeof kQmfCoeffs[0]);

// Coefficient that weighs the sum (even) and the difference (odd) sample of tap k,
// oldest tap first: the 24-tap filter is symmetric, so the odd taps are the even
// ones in reverse order.
constexpr int16_t evenCoeff(int k) { return kQmfCoeffs[k]; }
constexpr int16_t oddCoeff(int k) { return kQmfCoeffs[kQmfTaps - 1 - k]; }


// Two neighbouring coefficients in each 32-bit lane, as _mm_madd_epi16 pairs them.
inline __m128i coeffPair(int16_t first, int16_t second)
{
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(first)) | (uint32_t(uint16_t(second)) << 16)));
}

// Filters eight consecutive octets at once, one 32-bit lane per octet. Taps are
// taken two at a time: interleaving the samples at offsets k and k + 1 lets one
// multiply-add apply both taps to four octets with exact 32-bit sums.
struct Filter8 {
    __m128i lo = _mm_setzero_si128(); // octets 0..3
    __m128i hi = _mm_setzero_si128(); // octets 4..7

    void addTaps(const int16_t* x, __m128i coeffs)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 1));
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), coeffs));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), coeffs));
    }

    // The filter's gain is 2^11; packing saturates to 16 bits as the output requires.
    __m128i samples() const { return _mm_packs_epi32(_mm_srai_epi32(lo, 11), _mm_srai_epi32(hi, 11)); }
};

} // namespace

void formQmfInputs(const int32_t* low, const int32_t* high, size_t n, int16_t* sums, int16_t* diffs)
{
    // Saturating to 16 bits first leaves the limit's result as it is.
    const __m128i lowest = _mm_set1_epi16(-16384), highest = _mm_set1_epi16(16383);
    const auto limited = [&](const int32_t* r) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 4));
        return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(a, b), lowest), highest);
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i l = limited(low + i), h = limited(high + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), _mm_add_epi16(l, h));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(diffs + i), _mm_sub_epi16(l, h));
    }
    for (; i < n; ++i) {
        const int32_t l = std::clamp(low[i], -16384, 16383), h = std::clamp(high[i], -16384, 16383);
        sums[i] = int16_t(l + h);
        diffs[i] = int16_t(l - h);
    }
}

void synthesizeQmf(const int16_t* sums, const int16_t* diffs, size_t n, int16_t* out)
{
    __m128i evenCoeffs[kQmfTaps / 2], oddCoeffs[kQmfTaps / 2];
    for (int k = 0; k < kQmfTaps; k += 2) {
        evenCoeffs[k / 2] = coeffPair(evenCoeff(k), evenCoeff(k + 1));
        oddCoeffs[k / 2] = coeffPair(oddCoeff(k), oddCoeff(k + 1));
    }

    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        Filter8 even, odd;
        for (int k = 0; k < kQmfTaps; k += 2) {
            even.addTaps(sums + j + k, evenCoeffs[k / 2]);
            odd.addTaps(diffs + j + k, oddCoeffs[k / 2]);
        }
        // Each octet gives the odd-filter sample first, then the even one.
        const __m128i first = odd.samples(), second = even.samples();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), _mm_unpacklo_epi16(first, second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j + 8), _mm_unpackhi_epi16(first, second));
    }
    for (; j < n; ++j) { // the last octets of a block that is not a multiple of eight
        int32_t even = 0, odd = 0;
        for (int k = 0; k < kQmfTaps; ++k) {
            even += sums[j + size_t(k)] * evenCoeff(k);
            odd += diffs[j + size_t(k)] * oddCoeff(k);
        }
        out[2 * j] = int16_t(std::clamp(odd >> 11, -32768, 32767));
        out[2 * j + 1] = int16_t(std::clamp(even >> 11, -32768, 32767));
    }
}

} // namespace lumo::g722

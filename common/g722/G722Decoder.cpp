#include "G722Decoder.h"

#include "G722Qmf.h"
#include "G722Tables.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>

namespace lumo::g722 {

namespace {

constexpr int32_t sat16(int32_t v) { return std::clamp(v, -32768, 32767); }

// -1 where x and y differ in sign, 0 where they agree. The sign tests of the
// predictor update are random for real signals, so they select arithmetically
// rather than by branches.
constexpr int32_t signDiffers(int32_t x, int32_t y) { return (x ^ y) >> 31; }
// v where mask is 0, -v where mask is -1.
constexpr int32_t negateIf(int32_t v, int32_t mask) { return (v ^ mask) - mask; }

// Bounds that let the decoder skip several of the reference's 16-bit
// saturations without changing a bit of the result:
// - the scale factor never exceeds 16384 (nb at its limit), so an inverse
//   quantizer output dq stays within 16384 * 24808 >> 15 = 12404 and the
//   predictor's d within 16384 * 20456 >> 15 = 10228: 2d fits in 16 bits;
// - a2 stays within +-12288, so the a1 limit 15360 - a2 and a1 itself stay
//   within +-27648 and the first pole update (a1 * 255/256 +- 192) within 16 bits;
// - the signal estimate s is kept unsaturated (sp + sz, within 17 bits): it is
//   only read through s + dq limited to +-16384 and 2(s + d) saturated, and with
//   |dq|, |d| < 12405 both saturate alike whether s was saturated or not.
static_assert(*std::max_element(kLowDetByNb.begin(), kLowDetByNb.end()) == 16384);
static_assert(*std::max_element(kHighDetByNb.begin(), kHighDetByNb.end()) == 16384);

// One sub-band while a call runs: the state in registers, the six zero-section
// taps as 16-bit lanes of one SSE2 register each.
struct Band {
    int32_t s, sz, rd1, p1, p2, a1, a2, nb, det;
    __m128i b, d;

    explicit Band(const BandState& st)
        : s(st.s), sz(st.sz), rd1(st.rd1), p1(st.p1), p2(st.p2), a1(st.a1), a2(st.a2), nb(st.nb),
          det(st.det), b(_mm_loadu_si128(reinterpret_cast<const __m128i*>(st.b))),
          d(_mm_loadu_si128(reinterpret_cast<const __m128i*>(st.d)))
    {
    }

    void store(BandState& st) const
    {
        // s and p are kept unsaturated here; saturating them keeps what they steer.
        st.s = int16_t(sat16(s));
        st.sz = int16_t(sz);
        st.rd1 = int16_t(rd1);
        st.p1 = int16_t(sat16(p1));
        st.p2 = int16_t(sat16(p2));
        st.a1 = int16_t(a1);
        st.a2 = int16_t(a2);
        st.nb = int16_t(nb);
        st.det = int16_t(det);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(st.b), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(st.d), d);
    }

    // Adapts the logarithmic scale factor (leak 127/128) and looks up the scale factor.
    template <size_t N>
    void adaptScale(int32_t multiplier, int32_t limit, const std::array<int16_t, N>& detByNb)
    {
        nb = std::clamp(((nb * 127) >> 7) + multiplier, 0, limit);
        det = detByNb[unsigned(nb) >> 6];
    }

    // Updates the zero coefficients with dx, shifts dx into the difference memory
    // and returns the zero-section estimate.
    int32_t updateZeros(int32_t dx)
    {
        const __m128i dxs = _mm_set1_epi16(int16_t(dx));
        // Sign-sign step: +128 where d_i and dx agree in sign, -128 where they
        // differ, none when dx is 0 (lanes 6 and 7 never step, so b stays 0 there).
        const __m128i step = _mm_andnot_si128(_mm_cmpeq_epi16(dxs, _mm_setzero_si128()),
                                              _mm_setr_epi16(128, 128, 128, 128, 128, 128, 0, 0));
        const __m128i differ = _mm_srai_epi16(_mm_xor_si128(d, dxs), 15);
        const __m128i signedStep = _mm_sub_epi16(_mm_xor_si128(step, differ), differ);
        // Leak 255/256: b * 32640 >> 15 equals b + floor(-b / 256), which is
        // b + (b * -256 >> 16), one high-half multiply.
        const __m128i leaked = _mm_add_epi16(b, _mm_mulhi_epi16(b, _mm_set1_epi16(-256)));
        b = _mm_adds_epi16(leaked, signedStep);
        d = _mm_insert_epi16(_mm_slli_si128(d, 2), dx, 0);

        // Sum of b_i * 2d_i >> 15 = b_i * d_i >> 14, each term rounded down on its
        // own (fits in 16 bits as |d| <= 10228), the sum in 32 bits, then saturated.
        const __m128i hi = _mm_mulhi_epi16(b, d), lo = _mm_mullo_epi16(b, d);
        const __m128i terms = _mm_or_si128(_mm_slli_epi16(hi, 2), _mm_srli_epi16(lo, 14));
        __m128i sum = _mm_madd_epi16(terms, _mm_set1_epi16(1));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
        return int16_t(_mm_cvtsi128_si32(_mm_packs_epi32(sum, sum)));
    }

    // Updates the pole and zero predictors with the quantized difference dx and
    // forms the next signal estimate.
    void updatePredictor(int32_t dx)
    {
        // Partially reconstructed signal: only its sign is used, and saturation keeps signs.
        const int32_t p0 = sz + dx;
        const int32_t differs1 = signDiffers(p0, p1);
        const int32_t differs2 = signDiffers(p0, p2);

        // Second pole coefficient: leak 127/128, sign-sign step, limit +-12288.
        // The reference's sat16(4 a1), negated where the signs agree, capped at
        // 32767 and shifted right by 7 equals this clamp of +-a1 >> 5.
        const int32_t a1Term = std::clamp(negateIf(-a1, differs1) >> 5, -256, 255);
        const int32_t ap2 = std::clamp(negateIf(128, differs2) + a1Term + ((a2 * 32512) >> 15), -12288, 12288);

        // First pole coefficient: leak 255/256, +-192 step, limit +-(15360 - a2).
        const int32_t bound = 15360 - ap2;
        const int32_t ap1 = std::clamp(negateIf(192, differs1) + ((a1 * 32640) >> 15), -bound, bound);

        const int32_t szNew = updateZeros(dx);
        // The reconstructed signal s + dx enters the pole section doubled; doubling
        // the unsaturated sum and saturating once gives the same.
        const int32_t rd0 = sat16(2 * (s + dx));
        const int32_t sp = sat16(((ap1 * rd0) >> 15) + ((ap2 * rd1) >> 15));

        s = sp + szNew;
        sz = szNew;
        rd1 = rd0;
        p2 = p1;
        p1 = p0;
        a1 = ap1;
        a2 = ap2;
    }
};

inline int32_t scaled(int32_t det, int32_t q) { return (det * q) >> 15; }

// The lower band's output quantizer of each mode; the predictor always uses the 4-bit one.
template <int Mode>
inline int32_t lowOutputLevel(unsigned il)
{
    if constexpr (Mode == 3)
        return kQm4[il >> 2];
    else if constexpr (Mode == 2)
        return kQm5[il >> 1];
    else
        return kQm6[il];
}

// Each band runs over a whole block in its own loop: one band's state fits in
// the registers, where both would spill, and the octets of a band still overlap
// well enough to keep the core busy. The reconstructed signals leave the loops
// unlimited; the QMF's input stage limits them, eight at a time.

// Lower band: the mode's quantizer gives the output, the 4-bit one the update.
template <int Mode>
void decodeLowBand(Band& band, const uint8_t* codes, size_t n, int32_t* rlow)
{
    Band x = band;
    for (size_t i = 0; i < n; ++i) {
        const unsigned il = codes[i] & 0x3Fu;
        rlow[i] = x.s + scaled(x.det, lowOutputLevel<Mode>(il));
        const int32_t dlow = scaled(x.det, kQm4[il >> 2]);
        x.adaptScale(kWlByCode[il >> 2], kLowScaleLimit, kLowDetByNb);
        x.updatePredictor(dlow);
    }
    band = x;
}

void decodeHighBand(Band& band, const uint8_t* codes, size_t n, int32_t* rhigh)
{
    Band x = band;
    for (size_t i = 0; i < n; ++i) {
        const unsigned ih = codes[i] >> 6u;
        const int32_t dhigh = scaled(x.det, kQm2[ih]);
        rhigh[i] = x.s + dhigh;
        x.adaptScale(kWhByCode[ih], kHighScaleLimit, kHighDetByNb);
        x.updatePredictor(dhigh);
    }
    band = x;
}

// Octets decoded per pass: the sub-band loops and the vectorised QMF each run
// over a block that stays in the first-level cache.
constexpr size_t kBlock = 256;
constexpr size_t kHistory = kQmfTaps - 1; // earlier QMF inputs each output reads

template <int Mode>
void decodeOctets(State& st, const uint8_t* codes, size_t n, int16_t* out)
{
    Band low(st.low), high(st.high);
    alignas(16) int32_t rlow[kBlock];
    alignas(16) int32_t rhigh[kBlock];
    alignas(16) int16_t sums[kHistory + kBlock];
    alignas(16) int16_t diffs[kHistory + kBlock];
    static_assert(sizeof st.qmfSums == kHistory * sizeof(int16_t));
    std::memcpy(sums, st.qmfSums, sizeof st.qmfSums);
    std::memcpy(diffs, st.qmfDiffs, sizeof st.qmfDiffs);

    while (n > 0) {
        const size_t m = std::min(n, kBlock);
        decodeLowBand<Mode>(low, codes, m, rlow);
        decodeHighBand(high, codes, m, rhigh);
        formQmfInputs(rlow, rhigh, m, sums + kHistory, diffs + kHistory);
        synthesizeQmf(sums, diffs, m, out);
        // The newest samples become the next block's history.
        std::memmove(sums, sums + m, kHistory * sizeof(int16_t));
        std::memmove(diffs, diffs + m, kHistory * sizeof(int16_t));
        codes += m;
        out += 2 * m;
        n -= m;
    }

    std::memcpy(st.qmfSums, sums, sizeof st.qmfSums);
    std::memcpy(st.qmfDiffs, diffs, sizeof st.qmfDiffs);
    low.store(st.low);
    high.store(st.high);
}

} // namespace

void Decoder::resetState()
{
    m_state = State{};
    m_state.low.det = 32;
    m_state.high.det = 8;
}

void Decoder::decode(const uint8_t* codes, size_t n, int16_t* out, int mode, bool reset)
{
    if (n == 0)
        return;
    if (reset) {
        resetState();
        out[0] = 0;
        out[1] = 0;
        ++codes;
        out += 2;
        --n;
    }
    switch (mode) {
    case 3:
        decodeOctets<3>(m_state, codes, n, out);
        break;
    case 2:
        decodeOctets<2>(m_state, codes, n, out);
        break;
    default:
        decodeOctets<1>(m_state, codes, n, out);
        break;
    }
}

} // namespace lumo::g722

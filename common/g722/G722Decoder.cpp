#include "G722Decoder.h"

#include "G722Tables.h"

namespace lumo::g722 {

namespace {

inline int16_t sat16(int32_t v)
{
    return v > 32767 ? 32767 : (v < -32768 ? -32768 : int16_t(v));
}

inline int16_t limitRecon(int32_t v)
{
    return v > 16383 ? 16383 : (v < -16384 ? -16384 : int16_t(v));
}

// Adapts the logarithmic scale factor (leak 127/128) and derives the scale factor.
inline void adaptScale(BandState& band, int16_t multiplier, int16_t limit, int shiftBase)
{
    int32_t nb = ((band.nb * 127) >> 7) + multiplier;
    nb = nb < 0 ? 0 : (nb > limit ? limit : nb);
    band.nb = int16_t(nb);
    const int16_t mantissa = kIlb[(band.nb >> 6) & 31];
    const int shift = shiftBase - (band.nb >> 11);
    const int32_t det = shift < 0 ? int32_t(mantissa) << -shift : int32_t(mantissa) >> shift;
    band.det = int16_t(det << 2);
}

// Predictor update and new signal estimate from the quantized difference dx.
void updatePredictor(BandState& s, int16_t dx)
{
    s.d[0] = dx;
    s.r[0] = sat16(s.s + dx);
    s.p[0] = sat16(s.sz + dx);

    // Second pole coefficient: leak 127/128, sign-sign step, limit +-12288.
    const int16_t sg0 = s.p[0] >> 15, sg1 = s.p[1] >> 15, sg2 = s.p[2] >> 15;
    const int16_t wa1 = sat16(s.a[1] * 4);
    int32_t wd2 = sg0 == sg1 ? -wa1 : wa1;
    if (wd2 > 32767)
        wd2 = 32767;
    int32_t ap2 = (sg0 == sg2 ? 128 : -128) + (wd2 >> 7) + ((s.a[2] * 32512) >> 15);
    ap2 = ap2 > 12288 ? 12288 : (ap2 < -12288 ? -12288 : ap2);

    // First pole coefficient: leak 255/256, +-192 step, limit +-(15360 - a2).
    int16_t ap1 = sat16((sg0 == sg1 ? 192 : -192) + ((s.a[1] * 32640) >> 15));
    const int16_t bound = sat16(15360 - ap2);
    if (ap1 > bound)
        ap1 = bound;
    else if (ap1 < -bound)
        ap1 = int16_t(-bound);

    // Zero coefficients: leak 255/256, +-128 sign-sign step.
    const int16_t step = dx == 0 ? 0 : 128;
    const int16_t sgd = dx >> 15;
    int16_t bp[7];
    for (int i = 1; i < 7; ++i) {
        const int16_t w = (s.d[i] >> 15) == sgd ? step : int16_t(-step);
        bp[i] = sat16(w + ((s.b[i] * 32640) >> 15));
    }

    for (int i = 6; i > 0; --i) {
        s.d[i] = s.d[i - 1];
        s.b[i] = bp[i];
    }
    s.r[2] = s.r[1];
    s.r[1] = s.r[0];
    s.p[2] = s.p[1];
    s.p[1] = s.p[0];
    s.a[1] = ap1;
    s.a[2] = int16_t(ap2);

    const int16_t pole1 = int16_t((s.a[1] * sat16(s.r[1] + s.r[1])) >> 15);
    const int16_t pole2 = int16_t((s.a[2] * sat16(s.r[2] + s.r[2])) >> 15);
    s.sp = sat16(pole1 + pole2);

    int32_t sz = 0;
    for (int i = 6; i > 0; --i)
        sz += (s.b[i] * sat16(s.d[i] + s.d[i])) >> 15;
    s.sz = sat16(sz);
    s.s = sat16(s.sp + s.sz);
}

inline int16_t scaled(int16_t det, int16_t q) { return int16_t((int32_t(det) * q) >> 15); }

} // namespace

void Decoder::resetState()
{
    m_state = State{};
    m_state.low.det = 32;
    m_state.high.det = 8;
}

void Decoder::decode(const uint8_t* codes, size_t n, int16_t* out, int mode, bool reset)
{
    size_t i = 0;
    if (reset && n > 0) {
        resetState();
        out[0] = 0;
        out[1] = 0;
        i = 1;
    }
    State& st = m_state;
    for (; i < n; ++i) {
        const int code = codes[i];
        const int il = code & 0x3F;
        const int ih = code >> 6;

        // Lower band: the mode's quantizer gives the output, the 4-bit one the update.
        const int16_t qOut = mode == 3 ? kQm4[il >> 2] : (mode == 2 ? kQm5[il >> 1] : kQm6[il]);
        const int16_t rlow = limitRecon(st.low.s + scaled(st.low.det, qOut));
        const int16_t dlowt = scaled(st.low.det, kQm4[il >> 2]);
        adaptScale(st.low, kWl[kRl42[il >> 2]], kLowScaleLimit, 8);
        updatePredictor(st.low, dlowt);

        // Higher band.
        const int16_t dhigh = scaled(st.high.det, kQm2[ih]);
        const int16_t rhigh = limitRecon(st.high.s + dhigh);
        adaptScale(st.high, kWh[kRh2[ih]], kHighScaleLimit, 10);
        updatePredictor(st.high, dhigh);

        // Receive QMF.
        for (int k = 0; k < 22; ++k)
            st.qmf[k] = st.qmf[k + 2];
        st.qmf[22] = int16_t(rlow + rhigh);
        st.qmf[23] = int16_t(rlow - rhigh);
        int32_t even = 0, odd = 0;
        for (int k = 0; k < 12; ++k) {
            even += st.qmf[2 * k] * kQmfCoeffs[k];
            odd += st.qmf[2 * k + 1] * kQmfCoeffs[11 - k];
        }
        out[2 * i] = sat16(odd >> 11);
        out[2 * i + 1] = sat16(even >> 11);
    }
}

} // namespace lumo::g722

#pragma once
// Constant tables of the G.722 decoder, named after the Recommendation's quantities.
// Only the decoder's sources include this; the tables have internal linkage so
// that the position-independent build reads them directly, not through the GOT.
#include <array>
#include <cstddef>
#include <cstdint>

namespace lumo::g722 {

// Receive QMF coefficients h0..h11 (the 24-tap filter is symmetric).
constexpr int16_t kQmfCoeffs[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};

// Inverse quantizer outputs: 2-bit higher band, 4/5/6-bit lower band.
constexpr int16_t kQm2[4] = {-7408, -1616, 7408, 1616};
constexpr int16_t kQm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                              20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
constexpr int16_t kQm5[32] = {-280,  -280,  -23352, -17560, -14120, -11664, -9752, -8184,
                              -6864, -5712, -4696,  -3784,  -2960,  -2208,  -1520, -880,
                              23352, 17560, 14120,  11664,  9752,   8184,   6864,  5712,
                              4696,  3784,  2960,   2208,   1520,   880,    280,   -280};
constexpr int16_t kQm6[64] = {
    -136,  -136,  -136,  -136,  -24808, -21904, -19008, -16704, -14984, -13512, -12280, -11192, -10232,
    -9360, -8576, -7856, -7192, -6576,  -6000,  -5456,  -4944,  -4464,  -4008,  -3576,  -3168,  -2776,
    -2400, -2032, -1688, -1360, -1040,  -728,   24808,  21904,  19008,  16704,  14984,  13512,  12280,
    11192, 10232, 9360,  8576,  7856,   7192,   6576,   6000,   5456,   4944,   4464,   4008,   3576,
    3168,  2776,  2400,  2032,  1688,   1360,   1040,   728,    432,    136,    -432,   -136};

// Scale-factor conversion table (inverse log base 2).
constexpr int16_t kIlb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                              2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                              3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};

// Logarithmic scale-factor multipliers, indexed through the code magnitude maps.
constexpr int16_t kRl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
constexpr int16_t kWl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
constexpr int16_t kRh2[4] = {2, 1, 2, 1};
constexpr int16_t kWh[3] = {0, -214, 798};

constexpr int16_t kLowScaleLimit = 18432;
constexpr int16_t kHighScaleLimit = 22528;

// Tables derived from the ones above at compile time, so that the decoder reads
// in one step what the Recommendation computes in several.

// Multiplier for each code: kWl through kRl42 (4-bit lower-band code), kWh through kRh2.
template <size_t N, size_t M>
constexpr std::array<int16_t, N> multipliersByCode(const int16_t (&multiplier)[M], const int16_t (&magnitude)[N])
{
    std::array<int16_t, N> table{};
    for (size_t i = 0; i < N; ++i)
        table[i] = multiplier[magnitude[i]];
    return table;
}
constexpr auto kWlByCode = multipliersByCode(kWl, kRl42);
constexpr auto kWhByCode = multipliersByCode(kWh, kRh2);

// Scale factor for each value of nb >> 6. The scale factor depends on the
// logarithmic one only through those bits: (nb >> 6) & 31 picks the kIlb
// mantissa and nb >> 11 the exponent, so one lookup replaces the conversion.
template <int Limit>
constexpr std::array<int16_t, Limit / 64 + 1> scaleFactorsByNb(int shiftBase)
{
    std::array<int16_t, Limit / 64 + 1> table{};
    for (int i = 0; i < int(table.size()); ++i) {
        const int32_t mantissa = kIlb[i & 31];
        const int shift = shiftBase - (i >> 5);
        const int32_t det = shift < 0 ? mantissa << -shift : mantissa >> shift;
        table[size_t(i)] = int16_t(det << 2);
    }
    return table;
}
constexpr auto kLowDetByNb = scaleFactorsByNb<kLowScaleLimit>(8);
constexpr auto kHighDetByNb = scaleFactorsByNb<kHighScaleLimit>(10);

} // namespace lumo::g722

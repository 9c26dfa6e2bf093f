#pragma once
// ITU-T G.722 sub-band ADPCM decoder (16 kHz, 16-bit mono), bit-exact with
// the Recommendation's fixed-point reference. Modes: 1 = 64 kbit/s (6-bit
// lower-band codes), 2 = 56 kbit/s (5-bit), 3 = 48 kbit/s (4-bit).
#include <cstddef>
#include <cstdint>

namespace lumo::g722 {

// Adaptive predictor and quantizer state of one sub-band, kept between calls.
// Only what the next octet needs is kept: the reconstructed signal as the pole
// section consumes it (doubled, saturated) and the partially reconstructed
// signals, of which only the signs matter.
struct BandState {
    int16_t s = 0;    // signal estimate
    int16_t sz = 0;   // zero-section estimate
    int16_t rd1 = 0;  // last reconstructed signal, doubled with saturation
    int16_t p1 = 0;   // last two partially reconstructed signals
    int16_t p2 = 0;
    int16_t a1 = 0;   // pole coefficients
    int16_t a2 = 0;
    int16_t b[8] = {}; // zero coefficients b1..b6; two spare lanes (always 0) fill a 16-byte row
    int16_t d[8] = {}; // quantized differences d1..d6, newest first; lanes 6 and 7 are scratch
    int16_t nb = 0;   // logarithmic scale factor
    int16_t det = 0;  // scale factor
};

// Receive QMF length in octets: each octet adds one sum and one difference
// sample to the 24-sample delay line.
inline constexpr int kQmfTaps = 12;

struct State {
    BandState low;
    BandState high;
    // Receive QMF delay line, oldest first: the inputs of the last 11 octets
    // (the next octet's own inputs complete the 12 taps).
    int16_t qmfSums[kQmfTaps - 1] = {};
    int16_t qmfDiffs[kQmfTaps - 1] = {};
};

class Decoder {
public:
    Decoder() { resetState(); }

    // Decodes n code octets into 2n samples at out. With reset, the state is
    // initialised and the first octet yields two zero samples without being
    // decoded (the reference decoder's reset behaviour).
    void decode(const uint8_t* codes, size_t n, int16_t* out, int mode, bool reset);

    void resetState();
    const State& state() const { return m_state; }

private:
    State m_state;
};

} // namespace lumo::g722

#pragma once
// ITU-T G.722 sub-band ADPCM decoder (16 kHz, 16-bit mono), bit-exact with
// the Recommendation's fixed-point reference. Modes: 1 = 64 kbit/s (6-bit
// lower-band codes), 2 = 56 kbit/s (5-bit), 3 = 48 kbit/s (4-bit).
#include <cstddef>
#include <cstdint>

namespace lumo::g722 {

// Adaptive predictor and quantizer state of one sub-band.
struct BandState {
    int16_t s = 0;      // signal estimate
    int16_t sp = 0;     // pole-section estimate
    int16_t sz = 0;     // zero-section estimate
    int16_t r[3] = {};  // reconstructed signal memory
    int16_t a[3] = {};  // pole coefficients (a[1], a[2])
    int16_t p[3] = {};  // partial reconstructed signal memory
    int16_t d[7] = {};  // quantized difference memory
    int16_t b[7] = {};  // zero coefficients (b[1]..b[6])
    int16_t nb = 0;     // logarithmic scale factor
    int16_t det = 0;    // scale factor
};

struct State {
    BandState low;
    BandState high;
    int16_t qmf[24] = {}; // receive QMF delay line, oldest first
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

#pragma once
// Receive QMF of the G.722 decoder: turns the sub-band sum and difference
// signals into the 16 kHz output, two samples per code octet.
#include "G722Decoder.h"

#include <cstddef>
#include <cstdint>

namespace lumo::g722 {

// Limits the two sub-bands' reconstructed signals to 15 bits and forms the
// filter's inputs from them: their sum and their difference.
void formQmfInputs(const int32_t* low, const int32_t* high, size_t n, int16_t* sums, int16_t* diffs);

// The filter for octet j reads sums[j .. j + kQmfTaps - 1] and diffs[j .. j + kQmfTaps - 1]
// (oldest first), so both arrays hold kQmfTaps - 1 earlier samples followed by the
// n new ones. Writes 2n samples to out.
void synthesizeQmf(const int16_t* sums, const int16_t* diffs, size_t n, int16_t* out);

} // namespace lumo::g722

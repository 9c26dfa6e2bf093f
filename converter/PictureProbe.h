#pragma once
// Whether a coded picture of the recording is a key picture, from the first
// bytes of its picture header (H.263, H.263+) or its first NAL unit (H.264).
#include <cstdint>

namespace lumo {

// codec: a VideoCodec of ConvertTypes.h. Short pictures are never key pictures.
bool IsKeyPicture(uint32_t codec, const uint8_t* picture, uint32_t size);

} // namespace lumo

#include "PictureProbe.h"

#include "ConvertTypes.h"
#include "transcode/NalUnits.h"

namespace lumo {

bool IsKeyPicture(uint32_t codec, const uint8_t* p, uint32_t size)
{
    switch (codec) {
    // H.263: the picture coding type bit of PTYPE (0: intra). H.263+: the
    // same bit of the extended PTYPE.
    case kVideoH263: return size > 4 && (p[4] & 0x02) == 0;
    case kVideoH263p: return size > 7 && (p[7] & 0x04) == 0;
    case kVideoH264: return firstNalTypeAnnexB(p, size) == kNalSps;
    default: return false;
    }
}

} // namespace lumo

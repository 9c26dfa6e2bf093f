// The picture size walk over any H.264 sequence parameter set.
#include "SpsReader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumo::SpsSize sps;
    if (lumo::ReadSpsSize(data, size, sps) && (sps.width == 0 || sps.height == 0))
        std::abort(); // a size it accepts is a real picture size
    return 0;
}

// The H.264 NAL unit splitter: start-code pictures to length-prefixed form and
// back to units; every unit it hands out lies inside the converted bytes.
#include "NalUnits.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumo::firstNalTypeAnnexB(data, size);
    std::vector<uint8_t> prefixed;
    if (lumo::annexBToLengthPrefixed(data, size, prefixed)) {
        const auto units = lumo::lengthPrefixedUnits(prefixed.data(), prefixed.size());
        if (units.empty())
            std::abort(); // a successful conversion holds at least one unit
        for (const lumo::NalUnitRef& u : units)
            if (u.data < prefixed.data() || u.data + u.size > prefixed.data() + prefixed.size())
                std::abort();
    }
    for (const lumo::NalUnitRef& u : lumo::lengthPrefixedUnits(data, size))
        if (u.data < data || u.data + u.size > data + size)
            std::abort();
    return 0;
}

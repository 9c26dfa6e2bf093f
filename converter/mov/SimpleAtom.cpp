/*
 * Builds a container atom whose type is the first four characters of the given text, packed
 * big-endian and padded with spaces, so "ab" gives "ab  ".
 */
#include "SimpleAtom.h"

#include <cstring>

namespace lumo {

static uint32_t TypeFromText(const char* type)
{
    uint32_t value = 0;
    const size_t len = type ? std::strlen(type) : 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | (i < len ? uint8_t(type[i]) : uint8_t(' '));
    return value;
}

CSimpleAtom::CSimpleAtom(const char* type) : CAtomBase(TypeFromText(type)) {}

} // namespace lumo

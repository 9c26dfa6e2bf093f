#pragma once
// Expected atom bytes written out field by field in the tests, independent of
// the writer under test.
#include <cstdint>
#include <string>
#include <vector>

#include "AtomBase.h"

namespace movtest {

struct Bytes {
    std::vector<uint8_t> v;
    Bytes& u8(uint32_t x)
    {
        v.push_back(uint8_t(x));
        return *this;
    }
    Bytes& u16(uint32_t x) { return u8(x >> 8).u8(x); }
    Bytes& u24(uint32_t x) { return u8(x >> 16).u8(x >> 8).u8(x); }
    Bytes& u32(uint32_t x) { return u16(x >> 16).u16(x); }
    Bytes& u64(uint64_t x) { return u32(uint32_t(x >> 32)).u32(uint32_t(x)); }
    Bytes& str(const std::string& s)
    {
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& zeros(size_t n)
    {
        v.insert(v.end(), n, 0);
        return *this;
    }
    Bytes& raw(const std::vector<uint8_t>& b)
    {
        v.insert(v.end(), b.begin(), b.end());
        return *this;
    }
};

// Serialises a tree the way the movie builder does.
inline std::vector<uint8_t> Serialize(const lumo::CAtomBase& atom)
{
    std::vector<uint8_t> out(atom.GetTotalSize(), 0xEE);
    if (atom.Write(out.data(), out.size()) != 0)
        out.clear();
    return out;
}

inline uint32_t ReadU32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}

} // namespace movtest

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

namespace movtest {

// Finds an atom by its path of types ("moov/trak/tkhd") in serialised atoms,
// descending only into containers. index picks among equal siblings at the
// last step. Returns false when absent; at and size then describe the atom.
inline bool FindAtom(const std::vector<uint8_t>& b, size_t begin, size_t end, const std::string& path,
                     size_t& at, size_t& size, int index = 0)
{
    const size_t slash = path.find('/');
    const std::string head = path.substr(0, slash);
    int seen = 0;
    for (size_t pos = begin; pos + 8 <= end;) {
        uint64_t atomSize = ReadU32(b, pos);
        size_t header = 8;
        if (atomSize == 1 && pos + 16 <= end) {
            atomSize = uint64_t(ReadU32(b, pos + 8)) << 32 | ReadU32(b, pos + 12);
            header = 16;
        }
        if (atomSize < header || pos + atomSize > end)
            return false;
        const std::string type(b.begin() + long(pos) + 4, b.begin() + long(pos) + 8);
        if (type == head) {
            if (slash == std::string::npos) {
                if (seen++ == index) {
                    at = pos;
                    size = size_t(atomSize);
                    return true;
                }
            } else {
                const size_t skip = type == "stsd" ? 16 : header;
                return FindAtom(b, pos + skip, pos + size_t(atomSize), path.substr(slash + 1), at, size, index);
            }
        }
        pos += size_t(atomSize);
    }
    return false;
}

// The 32-bit table entries of a full atom (stts, stss, stsc, stco, stsz):
// every word after the version/flags and count words.
inline std::vector<uint32_t> TableWords(const std::vector<uint8_t>& b, size_t at, size_t size, size_t firstWord = 16)
{
    std::vector<uint32_t> words;
    for (size_t p = at + firstWord; p + 4 <= at + size; p += 4)
        words.push_back(ReadU32(b, p));
    return words;
}

} // namespace movtest

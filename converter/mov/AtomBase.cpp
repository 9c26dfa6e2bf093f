/*
 * Serialises an atom tree depth-first into one buffer: WriteTree writes each atom's own bytes
 * through WriteSelfAt, then hands each child the slice right after them, sized by the child's
 * GetTotalSize. Every step checks sizes first and returns a non-zero code: 1 for a size mismatch,
 * 2 when the fields wrote other than GetSelfSize bytes, 3 when the children overrun or fall short.
 */
#include "AtomBase.h"

#include <cstdio>

namespace lumo {

std::string CAtomBase::TypeName() const
{
    std::string name(4, ' ');
    for (int i = 0; i < 4; ++i)
        name[size_t(i)] = char(GetType() >> (24 - 8 * i));
    return name;
}

CAtomBase* CAtomBase::AddChild(std::unique_ptr<CAtomBase> atom)
{
    if (!atom)
        return nullptr;
    m_vecChildren.push_back(std::move(atom));
    return m_vecChildren.back().get();
}

uint64_t CAtomBase::GetTotalSize() const
{
    uint64_t total = GetSelfSize();
    for (const auto& child : m_vecChildren)
        total += child->GetTotalSize();
    return total;
}

int CAtomBase::WriteSelf(uint8_t* buffer, uint64_t size) const
{
    return WriteSelfAt(buffer, size, TypeName());
}

int CAtomBase::WriteSelfAt(uint8_t* buffer, uint64_t size, const std::string& path) const
{
    if (size != GetSelfSize())
        return 1;
    CBigEndianWriter out(buffer, size);
    out.WriteU32(uint32_t(GetTotalSize())); // a header holds the low 32 bits
    out.WriteU32(GetType());
    WriteFields(out);
    if (out.Failed() || out.Position() != size) {
#ifndef NDEBUG
        std::fprintf(stderr, "atom %s wrote %llu bytes but claims %llu\n", path.c_str(),
                     static_cast<unsigned long long>(out.Position()),
                     static_cast<unsigned long long>(size));
#else
        (void)path;
#endif
        return 2;
    }
    return 0;
}

int CAtomBase::Write(uint8_t* buffer, uint64_t size) const
{
    if (size != GetTotalSize())
        return 1;
    return WriteTree(buffer, size, std::string());
}

int CAtomBase::WriteTree(uint8_t* buffer, uint64_t size, const std::string& parentPath) const
{
    // The slash-joined path, such as "moov/trak", only names the atom in the debug message.
    const std::string path = parentPath.empty() ? TypeName() : parentPath + "/" + TypeName();
    const uint64_t self = GetSelfSize();
    if (int rc = WriteSelfAt(buffer, self, path))
        return rc;
    uint64_t done = self;
    for (const auto& child : m_vecChildren) {
        const uint64_t childSize = child->GetTotalSize();
        // Compared as room left rather than as a sum, so a huge child size cannot wrap it.
        if (childSize > size - done)
            return 3;
        if (int rc = child->WriteTree(buffer + done, childSize, path))
            return rc;
        done += childSize;
    }
    return done == size ? 0 : 3;
}

} // namespace lumo

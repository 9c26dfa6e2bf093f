#pragma once
// Root of the QuickTime atom family. An atom's own size is computed from its
// members every time it is asked for, and serialisation writes exactly that
// many bytes, so a tree's size can never drift from what it writes.
#include "BigEndianWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumo {

class CAtomBase {
public:
    explicit CAtomBase(uint32_t type) : m_nType(type) {}
    virtual ~CAtomBase() = default;
    CAtomBase(const CAtomBase&) = delete;
    CAtomBase& operator=(const CAtomBase&) = delete;

    // Size of the atom's own header and body, children excluded.
    virtual uint32_t GetSelfSize() const = 0;

    // Writes the header and body into buffer when size equals GetSelfSize();
    // otherwise writes nothing and returns non-zero.
    int WriteSelf(uint8_t* buffer, uint64_t size) const;

    // Takes ownership; a null atom is ignored. Returns the added atom.
    CAtomBase* AddChild(std::unique_ptr<CAtomBase> atom);
    template <class T> T* Add(std::unique_ptr<T> atom)
    {
        T* raw = atom.get();
        AddChild(std::move(atom));
        return raw;
    }

    uint64_t GetTotalSize() const;

    // Serialises the atom and its children when size equals GetTotalSize();
    // otherwise writes nothing and returns non-zero.
    int Write(uint8_t* buffer, uint64_t size) const;

    // The type written in the header; an atom may choose it from its members.
    virtual uint32_t GetType() const { return m_nType; }
    std::string TypeName() const;
    const std::vector<std::unique_ptr<CAtomBase>>& Children() const { return m_vecChildren; }

protected:
    // Writes the atom's own fields after the 8-byte header.
    virtual void WriteFields(CBigEndianWriter& out) const = 0;

    std::vector<std::unique_ptr<CAtomBase>> m_vecChildren;
    uint32_t m_nType;

private:
    int WriteTree(uint8_t* buffer, uint64_t size, const std::string& parentPath) const;
    int WriteSelfAt(uint8_t* buffer, uint64_t size, const std::string& path) const;
};

} // namespace lumo

#include "MovieData.h"

#include "BigEndianWriter.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace lumo {

bool WriteAll(QFile& file, const uint8_t* bytes, uint64_t count, uint64_t blockSize)
{
    blockSize = std::max<uint64_t>(blockSize, 1);
    while (count > 0) {
        const qint64 piece = qint64(std::min(count, blockSize));
        const qint64 written = file.write(reinterpret_cast<const char*>(bytes), piece);
        if (written <= 0)
            return false;
        bytes += written;
        count -= uint64_t(written);
    }
    return true;
}

bool CopyFileData(const QString& sourcePath, QFile& movie, uint64_t blockSize,
                  const std::function<bool()>& stopRequested)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly) || !source.seek(0))
        return false;
    uint64_t remaining = uint64_t(source.size());
    blockSize = std::max<uint64_t>(1, std::min(blockSize, std::max<uint64_t>(remaining, 1)));
    std::unique_ptr<char[]> block(new char[blockSize]);
    while (remaining > 0) {
        if (stopRequested && stopRequested())
            return false;
        const uint64_t want = std::min(remaining, blockSize);
        uint64_t have = 0;
        while (have < want) { // a short read is continued, not taken as the end
            const qint64 got = source.read(block.get() + have, qint64(want - have));
            if (got <= 0)
                return false;
            have += uint64_t(got);
        }
        if (!WriteAll(movie, reinterpret_cast<const uint8_t*>(block.get()), have, blockSize))
            return false;
        remaining -= have;
    }
    return true;
}

std::array<uint8_t, 56> MovieHead()
{
    std::array<uint8_t, 56> head{};
    CBigEndianWriter out(head.data(), head.size());
    out.WriteU32(32);
    out.WriteU32(FourCC("ftyp"));
    out.WriteU32(FourCC("qt  "));
    out.WriteU32(0x20100800); // minor version
    static const char kCompatible[16] = "divazazore1.0";
    out.WriteBytes(reinterpret_cast<const uint8_t*>(kCompatible), 16);
    const std::array<uint8_t, 16> mdat = MdatHeader(0);
    out.WriteBytes(mdat.data(), mdat.size());
    out.WriteU32(0); // filler inside the mdat
    out.WriteU32(FourCC("mdat"));
    return head;
}

std::array<uint8_t, 16> MdatHeader(uint64_t mediaEnd)
{
    std::array<uint8_t, 16> bytes{};
    CBigEndianWriter out(bytes.data(), bytes.size());
    const uint64_t size32 = mediaEnd > 40 ? mediaEnd - 40 : 0;
    if (size32 <= 0xFFFFFFFFu) {
        out.WriteU32(8);
        out.WriteU32(FourCC("wide"));
        out.WriteU32(uint32_t(size32));
        out.WriteU32(FourCC("mdat"));
    } else {
        out.WriteU32(1); // the 64-bit size follows the type
        out.WriteU32(FourCC("mdat"));
        out.WriteU64(mediaEnd - kMdatHeaderOffset);
    }
    return bytes;
}

} // namespace lumo

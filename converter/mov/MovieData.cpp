#include "MovieData.h"

#include "BigEndianWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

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

namespace {

// Largest piece the read/write fallback holds in memory at once.
constexpr uint64_t kFallbackPiece = 1u << 20;

// Copies count bytes from source's position to movie's position through
// user space, in pieces of at most kFallbackPiece.
bool CopyThroughBuffer(QFile& source, QFile& movie, uint64_t count, std::unique_ptr<char[]>& piece,
                       uint64_t& pieceSize)
{
    while (count > 0) {
        const uint64_t want = std::min(count, kFallbackPiece);
        if (!piece || pieceSize < want) {
            piece.reset(new char[want]);
            pieceSize = want;
        }
        uint64_t have = 0;
        while (have < want) { // a short read is continued, not taken as the end
            const qint64 got = source.read(piece.get() + have, qint64(want - have));
            if (got <= 0)
                return false;
            have += uint64_t(got);
        }
        if (!WriteAll(movie, reinterpret_cast<const uint8_t*>(piece.get()), have, have))
            return false;
        count -= have;
    }
    return true;
}

// Copies count bytes from the source's position to the movie's position
// inside the kernel. Sets unsupported (and copies nothing) when the kernel or
// the file systems cannot do it, so the caller falls back to read/write.
bool CopyInKernel(QFile& source, QFile& movie, uint64_t count, bool& unsupported)
{
    const int in = source.handle(), out = movie.handle();
    loff_t inOffset = source.pos(), outOffset = movie.pos();
    const loff_t outStart = outOffset;
    while (count > 0) {
        const ssize_t n = ::copy_file_range(in, &inOffset, out, &outOffset, size_t(count), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && outOffset == outStart
            && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
            unsupported = true;
            return false;
        }
        if (n <= 0)
            return false; // an error, or the source ended early
        count -= uint64_t(n);
    }
    return source.seek(inOffset) && movie.seek(outOffset);
}

} // namespace

bool CopyFileData(const QString& sourcePath, QFile& movie, uint64_t blockSize,
                  const std::function<bool()>& stopRequested)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !source.seek(0))
        return false;
    // What the movie holds in its own buffer goes first: the kernel copies
    // at the file's position on disk.
    if (!movie.flush())
        return false;
    uint64_t remaining = uint64_t(source.size());
    blockSize = std::max<uint64_t>(1, blockSize);
    bool inKernel = movie.handle() >= 0;
    std::unique_ptr<char[]> piece;
    uint64_t pieceSize = 0;
    while (remaining > 0) {
        if (stopRequested && stopRequested())
            return false;
        const uint64_t want = std::min(remaining, blockSize);
        bool copied = false;
        if (inKernel) {
            bool unsupported = false;
            copied = CopyInKernel(source, movie, want, unsupported);
            if (!copied && !unsupported)
                return false;
            inKernel = copied;
        }
        if (!copied && !CopyThroughBuffer(source, movie, want, piece, pieceSize))
            return false;
        remaining -= want;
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

#pragma once
// Moving bytes into the movie file: the stream data copy and whole writes.
#include <QFile>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace lumo {

// Writes all bytes at the file's position, in pieces of at most blockSize, and
// keeps going after short writes. Returns false on the first failed write.
bool WriteAll(QFile& file, const uint8_t* bytes, uint64_t count, uint64_t blockSize);

// Appends the whole source file at the movie's position, one block at a time,
// polling the stop request before each block. Fails when stopped, when the
// source cannot be read in full, or when a write fails.
bool CopyFileData(const QString& sourcePath, QFile& movie, uint64_t blockSize,
                  const std::function<bool()>& stopRequested);

// The 56 bytes at the start of a movie: ftyp, the wide placeholder and the mdat
// header with its filler (the mdat size is set when the movie is complete).
std::array<uint8_t, 56> MovieHead();

// The 16 bytes from offset 32 once the media data ends at mediaEnd: "wide"
// and a 32-bit mdat header, or, when the mdat outgrows 32 bits, a 64-bit mdat
// header over the wide atom's space.
std::array<uint8_t, 16> MdatHeader(uint64_t mediaEnd);

constexpr uint64_t kMdatHeaderOffset = 32;
constexpr uint64_t kMediaDataStart = 56;

} // namespace lumo

#pragma once
// Helpers shared by the fuzz targets: fuzz input as an open recording file.
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumofuzz {

// The bytes in an anonymous in-memory file; path() names it for open().
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool valid() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};

// Standard output to /dev/null: the programs' console lines would only slow the run.
void silenceStdout();

} // namespace lumofuzz

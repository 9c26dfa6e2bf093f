#pragma once
// An open recording read with positioned reads and 64-bit offsets. A small
// read-ahead window serves the many short record headers without a system call
// each; long payload reads go straight to the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumo {

class RecordingFile {
public:
    enum class Mode { ReadOnly, ReadWrite };

    RecordingFile() = default;
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    RecordingFile(RecordingFile&& other) noexcept;
    RecordingFile& operator=(RecordingFile&& other) noexcept;

    bool open(const std::string& path, Mode mode = Mode::ReadOnly);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    bool isWritable() const { return m_writable; }

    // Size of the file when it was opened (recordings do not grow while read).
    uint64_t size() const { return m_size; }

    // Reads exactly n bytes at offset; false when the file ends first or the read fails.
    bool readAt(uint64_t offset, void* buffer, size_t n) const;
    // Writes exactly n bytes at offset; false on failure or a read-only file.
    bool writeAt(uint64_t offset, const void* buffer, size_t n);

private:
    int m_fd = -1;
    bool m_writable = false;
    uint64_t m_size = 0;
    // Read-ahead window: bytes [m_windowStart, m_windowStart + m_window.size()).
    mutable std::vector<uint8_t> m_window;
    mutable uint64_t m_windowStart = 0;
};

} // namespace lumo

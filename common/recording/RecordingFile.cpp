/*
 * Wraps a POSIX descriptor for a regular file with positioned reads and writes that loop until
 * every byte has moved. readAt serves reads shorter than 16 KiB from a 64 KiB window refilled at
 * the requested offset, and sends longer ones straight to pread. writeAt drops that window so
 * later reads see the new bytes. The size is taken once in open and only grows through writeAt.
 */
#include "RecordingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo {

namespace {
constexpr size_t kWindowSize = 64 * 1024;
constexpr size_t kDirectReadThreshold = 16 * 1024;

bool preadAll(int fd, uint64_t offset, uint8_t* out, size_t n)
{
    while (n > 0) {
        ssize_t got = ::pread(fd, out, n, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // A return of 0 means the file ended before n bytes arrived, which is a failure rather
        // than a retry.
        if (got <= 0)
            return false;
        out += got;
        offset += uint64_t(got);
        n -= size_t(got);
    }
    return true;
}
} // namespace

RecordingFile::~RecordingFile() { close(); }

RecordingFile::RecordingFile(RecordingFile&& other) noexcept { *this = std::move(other); }

// The source is left closed with size 0, so its destructor does not close the moved descriptor.
RecordingFile& RecordingFile::operator=(RecordingFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_writable = other.m_writable;
        m_size = other.m_size;
        m_window = std::move(other.m_window);
        m_windowStart = other.m_windowStart;
        other.m_fd = -1;
        other.m_size = 0;
    }
    return *this;
}

bool RecordingFile::open(const std::string& path, Mode mode)
{
    close();
    // O_NONBLOCK: opening a named pipe (or a device) would otherwise wait for
    // a writer before the regular-file test below could refuse it.
    int fd = ::open(path.c_str(), (mode == Mode::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    // Only regular files are accepted; pipes, devices and directories fail here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    m_writable = mode == Mode::ReadWrite;
    m_size = uint64_t(st.st_size);
    m_window.clear();
    m_windowStart = 0;
    return true;
}

void RecordingFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_writable = false;
    m_size = 0;
    m_window.clear();
}

bool RecordingFile::readAt(uint64_t offset, void* buffer, size_t n) const
{
    if (m_fd < 0)
        return false;
    if (n == 0)
        return true;
    // Written as a subtraction so offset + n cannot overflow.
    if (offset > m_size || n > m_size - offset)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    if (n >= kDirectReadThreshold)
        return preadAll(m_fd, offset, out, n);

    const uint64_t windowEnd = m_windowStart + m_window.size();
    // Example: a window filled at 1000 with 65536 bytes serves any read that ends by 66536, while
    // 18 bytes at 66530 refill from 66530. Since n is at most m_size - offset, the fill is never
    // smaller than n.
    if (offset < m_windowStart || offset + n > windowEnd) {
        size_t fill = size_t(std::min<uint64_t>(kWindowSize, m_size - offset));
        m_window.resize(fill);
        if (!preadAll(m_fd, offset, m_window.data(), fill)) {
            m_window.clear();
            return false;
        }
        m_windowStart = offset;
    }
    std::memcpy(out, m_window.data() + (offset - m_windowStart), n);
    return true;
}

bool RecordingFile::writeAt(uint64_t offset, const void* buffer, size_t n)
{
    if (m_fd < 0 || !m_writable)
        return false;
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint64_t at = offset;
    size_t left = n;
    while (left > 0) {
        ssize_t put = ::pwrite(m_fd, in, left, off_t(at));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        in += put;
        at += uint64_t(put);
        left -= size_t(put);
    }
    // The window may hold bytes just overwritten, so it is dropped rather than patched.
    m_window.clear();
    if (at > m_size)
        m_size = at;
    return true;
}

} // namespace lumo

/*
 * Turns fuzz bytes into an anonymous memory file that code opening by path can reach through its
 * /proc/self/fd name, and can discard standard output.
 */
#include "FuzzSupport.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace lumofuzz {

MemoryFile::MemoryFile(const uint8_t* data, size_t size)
{
    m_fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    if (m_fd < 0)
        return;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        // A failed or zero-byte write closes the file and leaves m_fd at -1, so valid() is false
        // and path() stays empty.
        if (n <= 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        done += size_t(n);
    }
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
}

MemoryFile::~MemoryFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void silenceStdout()
{
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 1);
        ::close(null);
    }
}

} // namespace lumofuzz

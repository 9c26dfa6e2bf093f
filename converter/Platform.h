#pragma once
// What the converter needs from the operating system: its user folder, free
// space of a folder's file system, ending stray transcoder processes, and the
// local 8-bit code page.
#include <QString>

#include <cstdint>
#include <optional>

namespace lumo::platform {

// Home + "/Quillonex": the folder of the converter's temporary files.
QString userFolder();

// Free bytes available to this user on the file system holding path (the
// nearest existing folder of path is asked); 0 when it cannot be queried.
uint64_t freeSpace(const QString& path);
// The file system holding path (the nearest existing folder of path), as an
// id that two paths share when they are on one file system.
std::optional<uint64_t> fileSystemOf(const QString& path);

// Ends every process of the current user whose executable name is exactly
// "vidrecode" or "vidrecode.exe" (case-insensitive); returns how many.
int terminateStrayTranscoders();

// When a process started, in clock ticks since boot; empty when no process
// has that id. Together with the id it names one process for good.
std::optional<uint64_t> processStartTime(int64_t pid);

// Paths of the command line and the batch list re-read through the local
// 8-bit code page. On our platforms that code page is UTF-8, in which Qt has
// already decoded the text, so the path is returned unchanged: a Latin-1
// round trip would mangle every non-ASCII character.
QString redecodeLocal8Bit(const QString& path);

} // namespace lumo::platform

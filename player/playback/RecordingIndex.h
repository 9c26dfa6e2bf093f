#pragma once
// The player's picture of a recording on disk: the INFO summary check that the
// loading step runs once per file, and the stream inventory read from it.
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <string>

namespace lumo {
struct InfoTotals;
}

enum class InfoCheckResult { Ready = 0, CannotOpen = 1, NotRecording = 2 };

// Writes the INFO block into a recording that has none. When the file cannot
// be written (read-only medium) the totals are kept in memory instead, for
// getStreamInfo. bAllowWrite false opens read-only from the start.
InfoCheckResult checkRecordingInfo(const std::string& path, bool bAllowWrite = true);

// Stream mask (1 Local, 2 Remote, 4 Content) and the four payload totals
// (Local, Remote, Content, audio x 4) of a recording; false when it cannot be opened.
bool getStreamInfo(const QString& strPath, int& nStreamMask, qint64 nStreamSizes[4]);

// The play time the recording's data spans (the INFO block's duration, or the
// one saved for it); 0 when not known.
uint32_t recordedSpanMs(const QString& strPath);

#pragma once
// Writes one QuickTime movie for one layout from what the parse pass and the
// transcoding stage left: the stream records with their sample tables and
// decoder configurations, the transcoding files (length-prefixed H.264) and
// the decoded audio (16-bit PCM).
#include "../ConvertTypes.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace lumo {

struct MovieInput {
    // Local, remote, content. The builder sets each shown stream's placement
    // and data offset.
    std::array<StreamRecord, 3>* tracks = nullptr;
    // Transcoding file of each video stream, in the same order, and the PCM file.
    std::array<QString, 3> transcodingPaths;
    QString audioPath;

    uint32_t usedStreamMask = 0;  // 1 local, 2 remote, 4 content, 8 audio
    uint32_t firstTimeStamp = 0;  // time stamp of the recording's first element (ms)
    uint32_t callStartTime = 0;   // the call's start, seconds since 1970 (0: unknown)

    uint32_t audioFrames = 0;         // 20 ms frames written to the PCM file
    uint32_t audioBytesPerFrame = 640;
    uint32_t audioSampleRate = 16000;
    bool audioStereo = false;
    int32_t audioTimeShift = 0;       // ms added to audio time stamps
    uint64_t* audioDataOffset = nullptr; // optional: receives where the PCM starts in the movie

    QString strExePath;  // program folder with a trailing "/", holds "layout.ini"
    QString strOutBase;  // output path without extension

    std::function<bool()> stopRequested;         // polled during the data copy
    std::function<void(const QString&)> log;      // conversion log; may be empty

    uint64_t copyBlockSize = 40u * 1024 * 1024;  // one block per read/write of the data copy
};

// Builds the movie strOutBase + "_" + description + ".mov" for the layout.
// Returns 0 when the movie is complete, -1 otherwise. The movie is written
// under a temporary name and takes its name only when complete: a failure
// leaves no movie behind, and an earlier movie of that name as it was.
int CreateMovFile(const MovieInput& input, int layoutId);

// Path of the movie for a layout description.
QString MoviePath(const QString& outBase, const QString& description);

} // namespace lumo

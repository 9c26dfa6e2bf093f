#pragma once
// What a conversion leaves for its movies, whatever their format: the stream
// records with their sample tables and decoder configurations, the
// transcoding files (length-prefixed H.264), the decoded sound (16-bit PCM),
// and where the movies go.
#include "../ConvertTypes.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace lumo {

struct MovieSources {
    // Local, remote, content. The QuickTime builder sets each shown stream's
    // placement and data offset.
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

    QString strExePath;  // program folder with a trailing "/", holds "layout.ini"
    QString strOutBase;  // output path without extension

    std::function<bool()> stopRequested;     // polled while the movies are written
    std::function<void(const QString&)> log;  // conversion log; may be empty
};

} // namespace lumo

#pragma once
// One MP4 movie being written: an H.264 video stream encoded here with
// libx264 from the composed pictures, and an AAC sound stream whose packets
// come ready-made (the same for every movie). libavformat writes the file,
// with the index moved before the media data when the movie is finished.
#include <QString>

#include <cstdint>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace lumo {

struct Mp4VideoSettings {
    int width = 0, height = 0;
    int frameRate = 15;       // output pictures are numbered on this grid
    int64_t creationTime = 0; // seconds since 1970; 0 leaves it out
};

// The libx264 settings of a composed movie, for quality per byte and
// pictures every browser plays: constant quality (CRF 23) rather than a bit
// rate, so that still stretches of a call cost next to nothing; the veryfast
// preset (faster and medium saved about 2 % of the size on composed call
// pictures at about twice the time); High profile, 4:2:0, which every
// browser decodes; a key picture at least every ten seconds so that a jump
// lands near its target.
constexpr const char* kX264Preset = "veryfast";
constexpr const char* kX264Profile = "high";
constexpr int kX264Crf = 23;
constexpr int kKeyIntervalSeconds = 10;

class CMp4File {
public:
    CMp4File() = default;
    ~CMp4File();
    CMp4File(const CMp4File&) = delete;
    CMp4File& operator=(const CMp4File&) = delete;

    // Creates the file at path (written as MP4 whatever its name).
    // sound: the AAC encoder whose packets WriteSound will get, or nullptr.
    bool Open(const QString& path, const Mp4VideoSettings& video, const AVCodecContext* sound);

    // Encodes output picture number `frame` (pts on the frame-rate grid).
    bool WritePicture(AVFrame* picture, int64_t frame);
    // Writes one sound packet (time base 1 / sample rate of the encoder).
    bool WriteSound(const AVPacket* packet);
    // Drains the encoder and completes the file (index first). The file is
    // closed afterwards, whatever the result.
    bool Finish();
    // Closes without completing; the caller removes the file.
    void Close();

private:
    bool WriteEncoded();
    bool Write(AVPacket* packet);

    AVFormatContext* m_pFormat = nullptr;
    AVCodecContext* m_pVideo = nullptr;
    AVStream* m_pVideoStream = nullptr;
    AVStream* m_pSoundStream = nullptr;
    AVPacket* m_pPacket = nullptr;
    AVPacket* m_pSoundPacket = nullptr;
    int m_nSoundRate = 0;
    bool m_bHeaderWritten = false;
    bool m_bFailed = false;
};

} // namespace lumo

#pragma once
// H.263 / H.263+ picture decoder of the frame processor: libavcodec's H.263
// decoder (it reads both) and the collection buffer that holds the coded
// bytes of the picture to decode.
#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace lumo {

class H263Decoder {
public:
    static constexpr size_t kCollectionCapacity = 0x100000; // 1 MiB

    H263Decoder();
    ~H263Decoder();
    H263Decoder(const H263Decoder&) = delete;
    H263Decoder& operator=(const H263Decoder&) = delete;

    // Opens the decoder for packet type 0 (H.263) or 1 (H.263+); any other
    // type fails. Resets the recorded picture size to 0 x 0.
    bool Open(int packetType);
    void Close();
    bool IsOpen() const { return m_pContext != nullptr; }
    int OpenedType() const { return m_nOpenedType; }

    // Appends coded bytes and counts one more pending picture. Refuses (false)
    // bytes that would not fit in the 1 MiB collection buffer.
    bool Collect(const uint8_t* bytes, size_t length);
    size_t CollectedBytes() const { return m_nCollected; }
    int PendingPictures() const { return m_nPendingPictures; }
    // Drops the collected bytes and pending pictures.
    void Flush();

    // Decodes the collection buffer as one packet and leaves it unchanged.
    // Returns the picture, or nullptr when none came out. The picture stays
    // valid until the next Decode or Close.
    AVFrame* Decode();
    // Removes the bytes of the last Decode (all of them: the decoder takes a
    // packet whole or rejects it) and one pending picture.
    void ConsumeDecoded();

    // Picture size the encoder was last opened for (0 x 0 after Open).
    uint16_t recordedWidth = 0;
    uint16_t recordedHeight = 0;

private:
    AVCodecContext* m_pContext = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    int m_nOpenedType = -1;
    uint8_t* m_pCollection = nullptr; // av_malloc'd, with the input padding libavcodec reads past the end
    size_t m_nCollected = 0;
    int m_nPendingPictures = 0;
};

} // namespace lumo

#pragma once
// Codec codes of the recording (51 H.261, 52 H.263, 53 H.263+, 54 H.264) and the libavcodec
// decoders that play them.

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace videodec {

constexpr int kCodeH261 = 51;
constexpr int kCodeH263 = 52;
constexpr int kCodeH263Plus = 53;
constexpr int kCodeH264 = 54;

// Internal codec kinds of a decoder slot.
enum CodecKind { kKindNone = 0, kKindH264 = 1, kKindH263 = 2, kKindH263Plus = 3, kKindH261 = 4 };

CodecKind codecKindFromCode(int nCode);

// A new decoder context for a codec code; null when the code names no decoder or allocation
// fails. bOpened tells whether the decoder could be opened (a context that failed to open is
// still returned: its pictures then fail to decode).
AVCodecContext* createDecoder(int nCode, bool& bOpened);
void freeDecoder(AVCodecContext*& pCtx);

// A packet and a frame kept with a decoder and used again for every picture, so that decoding
// allocates nothing per picture once the packet buffer has grown to the largest picture.
struct DecodeBuffers {
    AVPacket* pPacket = nullptr;
    AVFrame* pScratch = nullptr;
};
void freeBuffers(DecodeBuffers& buffers);

// Decodes one packet; on success `pFrame` holds the newest picture it produced (and is left
// as it was otherwise). Returns the libavcodec result (0 when a picture came out,
// AVERROR(EAGAIN) when none did).
int decodePicture(AVCodecContext* pCtx, const unsigned char* pData, int nLength, AVFrame* pFrame,
                  DecodeBuffers& buffers);

} // namespace videodec

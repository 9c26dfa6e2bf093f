// The key-picture probe of the parse pass for every codec, and the H.263
// decoder of the transcoder (collect and decode) that reads the picture
// header of whatever the recording holds.
#include "H263Decoder.h"
#include "ConvertTypes.h"
#include "PictureProbe.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the packet type (H.263 or H.263+); the picture follows.
    if (size < 1 || size - 1 > lumo::H263Decoder::kCollectionCapacity)
        return 0;
    const int type = data[0] & 1;
    ++data;
    --size;
    for (uint32_t codec : {lumo::kVideoH263, lumo::kVideoH263p, lumo::kVideoH264})
        lumo::IsKeyPicture(codec, data, uint32_t(size));
    static lumo::H263Decoder decoder;
    if (!decoder.IsOpen() || decoder.OpenedType() != type)
        decoder.Open(type);
    if (decoder.Collect(data, size)) {
        decoder.Decode();
        decoder.ConsumeDecoded();
    }
    decoder.Flush();
    return 0;
}

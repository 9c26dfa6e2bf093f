// The converter's walks over a recording, through the engine's own entry
// points: the space check's walk, then the parse pass that splits the streams
// into this run's temporary files and decodes the sound.
#include "ConvertEngine.h"
#include "FuzzSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {
QTemporaryDir* g_userFolder = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lumofuzz::silenceStdout();
    g_userFolder = new QTemporaryDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumofuzz::MemoryFile memory(data, size);
    if (!memory.valid())
        return 0;
    const QString path = QString::fromStdString(memory.path());
    const QString user = g_userFolder->path();
    lumo::CConvertEngine engine(user + QStringLiteral("/"), user, false);
    // Small buffers: the writes go to the files sooner, and a run costs no 80 MiB of zeroed memory.
    engine.setStreamBufferSize(4096);
    if (engine.CheckSpace(path, user + QStringLiteral("/x.mov"), {}) != 0)
        return 0;
    if (!engine.OpenRecording(path) || !engine.PrepareConversion())
        std::abort();
    engine.ParseFile();
    engine.ReleaseConversion();
    // Every temporary file went with its run folder.
    if (!QDir(user).isEmpty())
        std::abort();
    return 0;
}

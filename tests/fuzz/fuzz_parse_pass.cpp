// The converter's walks over a recording, through the engine's own entry
// points: the space check's walk, then the parse pass that splits the streams
// into this run's temporary files and decodes the sound.
#include "ConvertEngine.h"
#include "FuzzSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

namespace {
QTemporaryDir* g_userFolder = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lumofuzz::silenceStdout();
    av_log_set_level(AV_LOG_QUIET); // damaged pictures would fill the log
    // A disk of 64 MiB per file: stamps far apart ask for hours of silence,
    // which a real disk would hold; here the writes fail (EFBIG instead of
    // SIGXFSZ) and the converter's own failure path ends the parse pass.
    const rlimit limit{64u << 20, 64u << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    g_userFolder = new QTemporaryDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Here, not in the initializer: libFuzzer installs its own handler after that.
    static const bool ignored = signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    (void)ignored;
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

// Times the INFO scan (the record walk that totals a recording without an INFO
// block) over one recording and prints the figures.
#include "RecordingFile.h"
#include "RecordingInfo.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    // Exactly one argument, the recording path, is accepted; a wrong count exits with 2, apart
    // from the 1 used when the file cannot be opened or read.
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumo_info_scan RECORDING\n");
        return 2;
    }
    lumo::RecordingFile file;
    if (!file.open(argv[1])) {
        std::fprintf(stderr, "lumo_info_scan: cannot open %s\n", argv[1]);
        return 1;
    }
    lumo::InfoTotals totals;
    // The clock covers only scanInfoTotals; opening the file happens before it starts.
    const auto start = std::chrono::steady_clock::now();
    const lumo::InfoScanResult result = lumo::scanInfoTotals(file, totals);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != lumo::InfoScanResult::Ok) {
        std::fprintf(stderr, "lumo_info_scan: read error while scanning\n");
        return 1;
    }
    // The rate reads 0 when the scan measured no time, so no division by zero is printed.
    const double mib = double(file.size()) / (1024.0 * 1024.0);
    std::printf("file_mib=%.1f scan_s=%.3f scan_mib_per_s=%.0f duration_ms=%u local=%u remote=%u content=%u audio_pcm=%u\n",
                mib, seconds, seconds > 0 ? mib / seconds : 0.0, totals.durationMs, totals.localBytes, totals.remoteBytes,
                totals.contentBytes, totals.audioPcmBytes);
    return 0;
}

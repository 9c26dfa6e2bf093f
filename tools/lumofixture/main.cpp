// lumofixture: makes ".lumo" recordings for tests, samples and benchmarks.
#include "FixtureMaker.h"
#include "FixtureOptions.h"

#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv)
{
    lumofixture::FixtureOptions options;
    std::string error;
    bool help = false;
    // Bad options exit with code 2 and print the message followed by the usage; a help request
    // comes back through the flag.
    if (!lumofixture::parseFixtureOptions(argc, argv, options, error, help)) {
        std::fprintf(stderr, "lumofixture: %s\n%s", error.c_str(), lumofixture::fixtureUsage());
        return 2;
    }
    if (help) {
        std::fputs(lumofixture::fixtureUsage(), stdout);
        return 0;
    }
    // Only libav errors reach stderr, keeping encoder chatter out of the tool's output.
    av_log_set_level(AV_LOG_ERROR);
    // Failures while making the recording exit with code 1.
    if (!lumofixture::makeFixture(options, error)) {
        std::fprintf(stderr, "lumofixture: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

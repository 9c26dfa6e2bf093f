#pragma once
// Helpers shared by the tests: temporary folders, running programs of the
// build, making fixture recordings and reading files.
#include <cstdint>
#include <string>
#include <vector>

namespace lumotest {

// Folder of the built programs and their data files.
std::string binDir();
std::string sourceDir();
// The shared reference data folder (G.722 conformance data); may be absent.
std::string sharedDir();

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct RunResult {
    int exitCode = -1; // -1 when the program could not run or was killed by a signal
    std::string output; // standard output and standard error together
    long maxRssKb = 0;  // the program's peak resident memory
};

// Runs a program with arguments (no shell) and waits for it.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// A program started in the background (no shell), its standard output and
// standard error collected together while it runs.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
    // Kills the program if it still runs, and waits for it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return m_pid; }
    // Waits until the output holds text; false when the program ended or ms
    // passed first.
    bool waitForOutput(const std::string& text, int ms);
    std::string output() const;
    void sendSignal(int signal);
    // Waits for the end (at most ms; then the program is killed).
    RunResult wait(int ms = 600000);

private:
    struct State;
    State* m_state;
    int m_pid = -1;
};

// Runs the fixture tool with the given options; fails the calling test on error.
RunResult makeFixture(const std::vector<std::string>& args);

std::vector<uint8_t> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool fileExists(const std::string& path);

} // namespace lumotest

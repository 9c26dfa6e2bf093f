/*
 * Shared helpers for tests: folders taken from build-time settings or the environment, a temporary
 * folder removed with everything in it, child processes, and whole-file reads and writes.
 * ChildProcess forks and execs a program with standard output and error both going into one pipe.
 * A reader thread appends what arrives to a shared State, guarded by a mutex and waited on through
 * a condition variable. wait reaps the process within a deadline and returns its exit code, output
 * and peak memory; run and makeFixture are one-call wrappers around it.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lumotest {

std::string binDir() { return LUMO_TEST_BIN_DIR; }
std::string sourceDir() { return LUMO_TEST_SOURCE_DIR; }
std::string sharedDir()
{
    // LUMO_SHARED_DIR in the environment overrides the built-in folder.
    if (const char* env = std::getenv("LUMO_SHARED_DIR"))
        return env;
    return fs::weakly_canonical(LUMO_TEST_SHARED_DIR).string();
}

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "lumotest-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the created path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // Errors go into ec, so a failed clean-up never throws from the destructor.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

// Owned by ChildProcess and also used by the reader thread; it is deleted only after the thread is
// joined.
struct ChildProcess::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string output;
    bool ended = false; // the output pipe has closed
    std::thread reader;
    int status = 0;
    long maxRssKb = 0;
    bool reaped = false;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
    : m_state(new State)
{
    int pipeFd[2];
    // Without a program or a pipe there is no child; marking the output ended lets waitForOutput
    // return at once.
    if (argv.empty() || pipe2(pipeFd, O_CLOEXEC) != 0) {
        m_state->ended = true;
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        // The pipe was made close-on-exec, but descriptors made by dup2 do not inherit that flag,
        // so only fds 1 and 2 survive exec.
        dup2(pipeFd[1], 1);
        dup2(pipeFd[1], 2);
        // The program gets standard input and output only, not this test's sockets and files.
        close_range(3, ~0U, 0);
        // putenv here changes only the child's environment.
        for (const auto& kv : extraEnv)
            putenv(const_cast<char*>(kv.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent drops the write end, so the reader sees end-of-file once the child and any
    // processes it started have closed theirs.
    close(pipeFd[1]);
    if (m_pid < 0) {
        close(pipeFd[0]);
        m_state->ended = true;
        return;
    }
    // The thread holds the State, not this, so a ChildProcess that is moved or copied does not
    // matter to it.
    State* state = m_state;
    const int fd = pipeFd[0];
    state->reader = std::thread([state, fd] {
        char buf[4096];
        ssize_t n;
        // EINTR retries; end-of-file or any other error ends the loop.
        while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
            if (n <= 0)
                continue;
            std::lock_guard<std::mutex> lock(state->mutex);
            state->output.append(buf, size_t(n));
            state->changed.notify_all();
        }
        close(fd);
        std::lock_guard<std::mutex> lock(state->mutex);
        state->ended = true;
        state->changed.notify_all();
    });
}

ChildProcess::~ChildProcess()
{
    // A child that is still unreaped is killed first, so the reader thread can finish and the join
    // below returns.
    if (m_pid > 0 && !m_state->reaped) {
        kill(m_pid, SIGKILL);
        wait();
    }
    if (m_state->reader.joinable())
        m_state->reader.join();
    delete m_state;
}

bool ChildProcess::waitForOutput(const std::string& text, int ms)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // Wakes on matching text or on the pipe closing; the text is checked again so a closed pipe
    // without it, or a timeout, gives false.
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        return m_state->output.find(text) != std::string::npos || m_state->ended;
    }) && m_state->output.find(text) != std::string::npos;
}

std::string ChildProcess::output() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->output;
}

void ChildProcess::sendSignal(int signal)
{
    if (m_pid > 0 && !m_state->reaped)
        kill(m_pid, signal);
}

// Polls every 5 ms. After the deadline the child is killed and reaped with a blocking wait, and
// errors other than EINTR stop the loop. Once reaped, later calls reuse the stored status.
RunResult ChildProcess::wait(int ms)
{
    RunResult result;
    if (m_pid <= 0)
        return result;
    if (!m_state->reaped) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        struct rusage usage {};
        for (;;) {
            const pid_t r = wait4(m_pid, &m_state->status, WNOHANG, &usage);
            if (r == m_pid || (r < 0 && errno != EINTR))
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_pid, SIGKILL); // a hung program must not hang the test
                wait4(m_pid, &m_state->status, 0, &usage);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_state->maxRssKb = usage.ru_maxrss;
        m_state->reaped = true;
    }
    if (m_state->reader.joinable())
        m_state->reader.join(); // the pipe ends with the program (or its last child)
    result.output = output();
    // A process ended by a signal reports -1.
    result.exitCode = WIFEXITED(m_state->status) ? WEXITSTATUS(m_state->status) : -1;
    result.maxRssKb = m_state->maxRssKb;
    return result;
}

RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
{
    ChildProcess child(argv, extraEnv);
    // A 24-hour deadline.
    return child.wait(24 * 3600 * 1000);
}

RunResult makeFixture(const std::vector<std::string>& args)
{
    // Runs lumofixture from the build's bin folder, and fails the test with its output when it
    // exits non-zero.
    std::vector<std::string> argv{binDir() + "/lumofixture"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv);
    EXPECT_EQ(r.exitCode, 0) << "lumofixture failed:\n" << r.output;
    return r;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // False when opening or writing failed.
    return bool(out);
}

bool fileExists(const std::string& path) { return fs::exists(path); }

} // namespace lumotest

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kivo::test {

// The bound on a wait for something to happen. It only guards against a hang: a test that passes goes on as
// soon as its condition holds, so the bound costs nothing and is sized for a machine busy with other work.
// Only a wait that checks something does not happen is shorter.
inline constexpr std::chrono::milliseconds hangBound = std::chrono::minutes(1);

// A fresh machine folder for one test, named by KIVO_PLATFORM_ROOT while it lives and removed after.
// Before it goes, every process started on it has ended: one still running after the hang bound fails
// the test and is killed.
class TempMachine {
  public:
    // The default machine, or one without displays, devices, applications or permissions.
    enum class Kind { standard, empty };
    explicit TempMachine(Kind kind = Kind::standard);
    ~TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;
    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path root_;
    std::optional<std::string> previous_;
};

// A temporary folder removed with the object.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }
    // Writes a file (with the given permissions) and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& content, unsigned mode = 0644) const;

  private:
    std::filesystem::path path_;
};

// Points the main bundle at a temporary bundle folder with the given information file while it lives,
// then back at the one it found.
class TempBundle {
  public:
    explicit TempBundle(const std::string& infoJSON);
    ~TempBundle();
    TempBundle(const TempBundle&) = delete;
    TempBundle& operator=(const TempBundle&) = delete;
    std::filesystem::path path() const { return folder_.path() / "kivo.app"; }
    std::filesystem::path resources() const { return path() / "Contents" / "Resources"; }

  private:
    std::filesystem::path previous_; // the main bundle again once this one goes
    TempFolder folder_;
};

struct ProcessResult {
    int status = -1; // exit code, or 128 + signal
    std::string out;
    std::string err;
    bool timedOut = false;
};

struct ProcessOptions {
    std::string input;                              // written to standard input, which is then closed
    std::map<std::string, std::string> environment; // added to the inherited environment
    std::chrono::milliseconds timeout = hangBound;  // a hung tool is killed and reported, never waited for forever
};

// Runs a program to its end with standard output and standard error kept apart.
ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// Paths in the build.
std::filesystem::path toolPath(const std::string& name); // in the bundle's resources
std::filesystem::path simPath();
ProcessResult runSim(const std::vector<std::string>& arguments);

// A JSON object nested `levels` deep ({"a":{"a":...1...}}), as a damaged machine file might hold.
inline std::string nestedJSONObject(std::size_t levels) {
    std::string text;
    text.reserve(levels * 6 + 1);
    for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
    text += "1";
    text.append(levels, '}');
    return text;
}

// A child process as /proc shows it: its state letter ('Z' for a zombie), its program's name as the
// kernel keeps it (the first 15 bytes) and its command line with spaces between the arguments.
struct ProcessEntry {
    pid_t pid;
    char state;
    std::string name;
    std::string commandLine;
    pid_t parent = 0;
};
std::vector<ProcessEntry> childProcesses(pid_t parent);
// The processes other than this one started on the machine of that folder (their environment names it),
// zombies left out.
std::vector<ProcessEntry> processesOnMachine(const std::filesystem::path& root);

// How many times slower than usual processes run here: KIVO_TEST_TIME_SCALE (a number, 1 when unset or
// below 1), raised for instrumented builds. Every bound a test waits on other processes with is scaled by
// it; virtual time is not.
double timeScale();
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

// Polls a condition until it holds or the limit (scaled) passes; for waiting on other processes, never for a
// delay that the code under test names.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = hangBound);

// Counts the store's writes of one service of a machine since it was made, by the change count every write
// adds to as it is made, in any process (a reset counts too). Throws, failing the test, when the counters
// cannot be read, rather than counting nothing.
class StateWrites {
  public:
    StateWrites(std::filesystem::path root, std::string service);
    std::int64_t count() const;

  private:
    std::uint64_t now() const;

    std::filesystem::path root_;
    std::string service_;
    std::uint64_t start_;
};

// Holds a lock file as another process would (an open file of its own), until released or destroyed.
// While it lives, a FileLock waits for a held lock no longer than `waitBound` (0: one try), so a test never
// waits the real bound.
class HeldStateLock {
  public:
    explicit HeldStateLock(const std::filesystem::path& lockFile,
                           std::chrono::milliseconds waitBound = std::chrono::milliseconds(0));
    ~HeldStateLock();
    HeldStateLock(const HeldStateLock&) = delete;
    HeldStateLock& operator=(const HeldStateLock&) = delete;
    void release();

  private:
    int fd_ = -1;
    std::chrono::milliseconds previousBound_;
};

// What makes kivo's instance lock unusable on a machine, each named and put in place under its root.
using MachineObstacle = std::pair<std::string, std::function<void(const std::filesystem::path& root)>>;
std::vector<MachineObstacle> instanceLockObstacles();

} // namespace kivo::test

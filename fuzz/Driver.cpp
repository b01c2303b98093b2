// The fuzz targets' own driver, for builds without libFuzzer: it replays inputs (files, or every file of
// a folder) and, given -runs or -max_total_time, feeds the target seeded random mutations of them. It
// takes the libFuzzer flags it needs in the same spelling, so scripts/fuzz drives either build alike.
// Without coverage feedback it explores less than libFuzzer; it exists so the corpus replay and a short
// seeded run need nothing but the ordinary compiler.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Bytes = std::vector<std::uint8_t>;

// The input being run, for the crash handler; written only between runs.
const Bytes* current = nullptr;
char crashPath[4096] = "crash-input";

void writeAll(int fd, const void* data, std::size_t size) {
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void say(const char* text) { writeAll(STDERR_FILENO, text, std::strlen(text)); }

// Keeps the input that crashed, then lets the signal end the process as it would have.
extern "C" void onCrash(int number) {
    say("fuzz: crash on the current input; it is saved as ");
    say(crashPath);
    say("\n");
    if (current) {
        int fd = open(crashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            writeAll(fd, current->data(), current->size());
            close(fd);
        }
    }
    signal(number, SIG_DFL);
    raise(number);
}

void installCrashHandler() {
    // Its own stack, so a stack exhausted by the input is reported too.
    static std::vector<char> stack(1 << 16);
    stack_t alternate{};
    alternate.ss_sp = stack.data();
    alternate.ss_size = stack.size();
    sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_handler = onCrash;
    action.sa_flags = SA_ONSTACK;
    for (int number : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) sigaction(number, &action, nullptr);
}

Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void run(const Bytes& input) {
    current = &input;
    LLVMFuzzerTestOneInput(input.data(), input.size());
    current = nullptr;
}

// Text that parsers of this project treat specially, spliced in whole.
const std::vector<std::string_view> tokens = {
    "{",
    "}",
    "[",
    "]",
    "\"",
    ",",
    ":",
    "\\",
    "\\u0000",
    "\\ud800",
    "\n",
    " ",
    "\t",
    "+",
    "-",
    "0",
    "1",
    "-0",
    "1e999",
    "0.5",
    "nan",
    "inf",
    "null",
    "true",
    "false",
    "2147483648",
    "4294967296",
    "-2147483649",
    "18446744073709551615",
    "9223372036854775808",
    std::string_view("\0", 1),
    "\xff",
    "\xc3\xa9",
    "{\"a\":",
    "[[[[[[[[",
};

class Mutator {
  public:
    Mutator(std::uint64_t seed, std::size_t maxLength) : random_(seed), maxLength_(maxLength) {}

    Bytes mutate(Bytes input, const std::vector<Bytes>& pool) {
        const int steps = 1 + static_cast<int>(below(4));
        for (int step = 0; step < steps; ++step) apply(input, pool);
        if (input.size() > maxLength_) input.resize(maxLength_);
        return input;
    }

    std::size_t below(std::size_t bound) {
        return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }

  private:
    std::uint8_t byte() { return static_cast<std::uint8_t>(below(256)); }

    void apply(Bytes& input, const std::vector<Bytes>& pool) {
        const std::size_t at = below(input.size() + 1);
        switch (below(8)) {
        case 0: // flip a bit
            if (!input.empty()) input[below(input.size())] ^= static_cast<std::uint8_t>(1u << below(8));
            break;
        case 1: // replace a byte
            if (!input.empty()) input[below(input.size())] = byte();
            break;
        case 2: // insert a few random bytes
            for (std::size_t i = below(4) + 1; i > 0; --i) input.insert(input.begin() + at, byte());
            break;
        case 3: { // erase a run
            const std::size_t length = std::min(input.size() - at, below(8) + 1);
            input.erase(input.begin() + at, input.begin() + at + length);
            break;
        }
        case 4: { // repeat a run, which grows nesting and long numbers quickly
            if (input.empty()) break;
            const std::size_t from = below(input.size());
            const std::size_t length = std::min(input.size() - from, below(16) + 1);
            const Bytes run(input.begin() + from, input.begin() + from + length);
            for (std::size_t i = below(8) + 1; i > 0; --i) input.insert(input.begin() + at, run.begin(), run.end());
            break;
        }
        case 5: { // a token
            const auto token = tokens[below(tokens.size())];
            input.insert(input.begin() + at, token.begin(), token.end());
            break;
        }
        case 6: { // splice in part of another input
            const auto& other = pool[below(pool.size())];
            if (other.empty()) break;
            const std::size_t from = below(other.size());
            const std::size_t length = std::min(other.size() - from, below(64) + 1);
            input.insert(input.begin() + at, other.begin() + from, other.begin() + from + length);
            break;
        }
        case 7: // cut the end off, as a truncated file or message would be
            input.resize(at);
            break;
        }
    }

    std::mt19937_64 random_;
    std::size_t maxLength_;
};

bool flag(std::string_view argument, std::string_view name, std::string& value) {
    if (argument.substr(0, name.size()) != name) return false;
    value = std::string(argument.substr(name.size()));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t seed = 1;
    std::uint64_t runs = 0;
    double seconds = 0;
    std::size_t maxLength = 4096;
    std::string artifactPrefix;
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        std::string value;
        if (flag(argument, "-seed=", value))
            seed = std::stoull(value);
        else if (flag(argument, "-runs=", value))
            runs = std::stoull(value);
        else if (flag(argument, "-max_total_time=", value))
            seconds = std::stod(value);
        else if (flag(argument, "-max_len=", value))
            maxLength = std::stoul(value);
        else if (flag(argument, "-artifact_prefix=", value))
            artifactPrefix = value;
        else if (argument.size() > 1 && argument[0] == '-')
            std::fprintf(stderr, "fuzz: ignoring %s\n", argv[i]); // a libFuzzer option this driver lacks
        else
            paths.emplace_back(argument);
    }
    std::snprintf(crashPath, sizeof crashPath, "%scrash-input", artifactPrefix.c_str());
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    installCrashHandler();

    std::vector<Bytes> pool;
    for (const auto& path : paths) {
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files) pool.push_back(readBytes(file));
        } else if (std::filesystem::exists(path)) {
            pool.push_back(readBytes(path));
        } else {
            std::fprintf(stderr, "fuzz: no input at %s\n", path.c_str());
            return 2;
        }
    }
    for (const auto& input : pool) run(input);
    std::fprintf(stderr, "fuzz: replayed %zu inputs\n", pool.size());
    if (runs == 0 && seconds <= 0) return 0;

    pool.emplace_back(); // the empty input is always a starting point
    Mutator mutator(seed, maxLength);
    // Recent mutants are mutated further, so changes accumulate beyond a few steps from the corpus.
    std::vector<Bytes> recent;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t done = 0;
    for (; runs == 0 || done < runs; ++done) {
        if (seconds > 0 && done % 64 == 0 && std::chrono::steady_clock::now() >= deadline) break;
        const bool further = !recent.empty() && mutator.below(2) == 0;
        const Bytes& base = further ? recent[mutator.below(recent.size())] : pool[mutator.below(pool.size())];
        Bytes input = mutator.mutate(base, pool);
        run(input);
        if (recent.size() < 64)
            recent.push_back(std::move(input));
        else
            recent[mutator.below(recent.size())] = std::move(input);
    }
    std::fprintf(stderr, "fuzz: %llu mutated inputs from seed %llu, no crash\n", static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(seed));
    return 0;
}

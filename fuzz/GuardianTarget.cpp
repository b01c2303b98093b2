// The sleep guardian: its two arguments and the 8-byte messages the app writes to it. Input: the two
// arguments on the first two lines, then the bytes that arrive on its standard input. The byte after
// the arguments sets how the pipe splits them into reads.

#include "FuzzCheck.h"
#include "GuardianLogic.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace kivo::guardian;

// The guardian's world on a virtual clock that only moves when it waits.
class ScriptedSystem final : public System {
  public:
    ScriptedSystem(const std::uint8_t* data, std::size_t size, std::size_t chunk)
        : data_(data), size_(size), chunk_(chunk) {}

    bool parentGone(pid_t) override { return false; }
    std::optional<std::int64_t> continuousNanoseconds() override { return now_; }
    bool writeReady() override { return true; }
    WaitResult waitForInput(int milliseconds) override {
        FUZZ_CHECK(milliseconds >= 0 && milliseconds <= cycleMilliseconds);
        // Every byte read, and time moving: the guardian must end within its longest limit.
        FUZZ_CHECK(now_ <= (maximumSeconds + 10) * nanosecondsPerSecond * std::int64_t{4});
        if (offset_ < size_ || !endReported_) return WaitResult::readable;
        now_ += std::int64_t{milliseconds} * 1'000'000;
        return WaitResult::timedOut;
    }
    ReadResult readInput(unsigned char* buffer, std::size_t count) override {
        FUZZ_CHECK(count >= 1 && count <= 8);
        if (offset_ >= size_) {
            endReported_ = true;
            return {ReadResult::Kind::endOfInput, 0};
        }
        const std::size_t n = std::min({count, chunk_, size_ - offset_});
        std::memcpy(buffer, data_ + offset_, n);
        offset_ += n;
        now_ += 1'000'000; // each message takes a moment to arrive
        return {ReadResult::Kind::bytes, n};
    }
    bool runRestoreCommand() override {
        ++restores;
        return true;
    }
    void reportRestoreFailure() override { FUZZ_CHECK(false); }
    void sleepFor(kivo::Seconds) override { FUZZ_CHECK(false); }

    int restores = 0;

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t chunk_;
    std::size_t offset_ = 0;
    bool endReported_ = false;
    std::int64_t now_ = 1'000'000'000;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* end = data + size;
    std::vector<std::string> arguments;
    const std::uint8_t* cursor = data;
    for (int i = 0; i < 2; ++i) {
        auto* newline = std::find(cursor, end, '\n');
        arguments.emplace_back(cursor, newline);
        cursor = newline == end ? end : newline + 1;
    }
    const auto parsed = parseArguments(arguments);
    if (!parsed) return 0;
    FUZZ_CHECK(parsed->parent >= 2 && parsed->seconds >= 0 && parsed->seconds <= maximumSeconds);
    const std::size_t chunk = cursor < end ? (*cursor++ % 8) + 1 : 8;

    ScriptedSystem system(cursor, static_cast<std::size_t>(end - cursor), chunk);
    const int status = runGuardian(*parsed, system);
    // It ends by a stop message (normal sleep left to the app) or by putting normal sleep back once.
    FUZZ_CHECK(status == 0);
    FUZZ_CHECK(system.restores <= 1);
    return 0;
}

// DDC/CI replies as a monitor sends them, through the decoder and the read transport with its retries,
// and requests as the emulated monitor receives them. Input: the VCP code, then the bytes the monitor
// answers with, eleven per read.

#include "FuzzCheck.h"
#include "common/Ddc.h"
#include "common/VirtualTime.h"

#include <cstdint>
#include <span>

namespace {

// A channel that answers each read with the next eleven bytes of the input; a read past the end fails.
class ScriptedChannel final : public kivo::ddc::DDCChannel {
  public:
    ScriptedChannel(std::span<const std::uint8_t>& replies) : replies_(replies) {}
    bool write(std::span<const std::uint8_t>) override { return true; }
    bool read(std::span<std::uint8_t> buffer) override {
        if (replies_.size() < buffer.size()) return false;
        std::copy_n(replies_.begin(), buffer.size(), buffer.begin());
        replies_ = replies_.subspan(buffer.size());
        return true;
    }

  private:
    std::span<const std::uint8_t>& replies_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ddc = kivo::ddc;
    if (size == 0) return 0;
    const std::uint8_t code = data[0];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    if (auto reading = ddc::decodeGetVCPReply(bytes, code)) {
        // Only a reply that checks out in full decodes, and it is the one the monitor side would frame.
        FUZZ_CHECK(reading->maximum != 0 && reading->current <= reading->maximum);
        const auto framed = ddc::getVCPReply(bytes[3], code, bytes[5], reading->maximum, reading->current);
        FUZZ_CHECK(std::equal(framed.begin(), framed.end(), bytes.begin()));
        const float fraction = ddc::brightnessFraction(*reading);
        FUZZ_CHECK(fraction >= 0.0f && fraction <= 1.0f);
        FUZZ_CHECK(ddc::rawBrightness(fraction, reading->maximum) <= reading->maximum);
    }

    std::span<const std::uint8_t> replies = bytes;
    int opened = 0;
    kivo::VirtualScheduler queue;
    kivo::VirtualWaiter waiter(queue);
    auto result = ddc::readVCPFeature(
        [&]() -> std::unique_ptr<ddc::DDCChannel> {
            ++opened;
            return std::make_unique<ScriptedChannel>(replies);
        },
        code, waiter);
    FUZZ_CHECK(opened >= 1 && opened <= ddc::readAttempts);
    if (result) FUZZ_CHECK(result->maximum != 0 && result->current <= result->maximum);

    if (auto request = ddc::decodeRequest(bytes)) {
        // A request decodes only in the exact form the host sends, checksum included.
        if (request->kind == ddc::VCPRequest::Kind::get) {
            const auto sent = ddc::getVCPRequest(request->code);
            FUZZ_CHECK(std::equal(sent.begin(), sent.end(), bytes.begin(), bytes.end()));
        } else {
            const auto sent = ddc::setVCPRequest(request->code, request->value);
            FUZZ_CHECK(std::equal(sent.begin(), sent.end(), bytes.begin(), bytes.end()));
        }
    }
    if (auto identity = ddc::edidIdentity(bytes)) FUZZ_CHECK(bytes.size() >= 12);
    ddc::isExternalLocation(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return 0;
}

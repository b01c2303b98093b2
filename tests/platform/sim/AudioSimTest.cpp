/*
 * Checks the sim tool's audio switches. host-playback and no-output each take on or off, change
 * the machine's audio settings and appear in the Audio section of the show output. A call with a
 * missing, wrong or extra argument, or an unknown switch, exits 2 and leaves both settings off.
 */
#include "platform/services/Audio.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo::platform {
namespace {

// Returns the text after the "\nAudio\n" heading, whose 7 characters are skipped, up to the next
// blank line or the end of the output. It returns an empty string if the section is missing.
std::string audioSection() {
    auto shown = test::runSim({"show"});
    auto at = shown.out.find("\nAudio\n");
    if (at == std::string::npos) return "";
    auto end = shown.out.find("\n\n", at + 1);
    return shown.out.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

TEST(AudioSim, TheSwitchesChangeTheMachineAndShowSaysSo) {
    test::TempMachine machine;
    EXPECT_NE(audioSection().find("Output: available"), std::string::npos) << audioSection();
    EXPECT_NE(audioSection().find("Host playback: off"), std::string::npos) << audioSection();

    ASSERT_EQ(test::runSim({"audio", "host-playback", "on"}).status, 0);
    ASSERT_EQ(test::runSim({"audio", "no-output", "on"}).status, 0);
    EXPECT_TRUE(audioSettings().hostPlayback);
    EXPECT_TRUE(audioSettings().noOutput);
    EXPECT_NE(audioSection().find("Output: none"), std::string::npos) << audioSection();
    EXPECT_NE(audioSection().find("Host playback: on"), std::string::npos) << audioSection();

    ASSERT_EQ(test::runSim({"audio", "host-playback", "off"}).status, 0);
    ASSERT_EQ(test::runSim({"audio", "no-output", "off"}).status, 0);
    EXPECT_FALSE(audioSettings().hostPlayback);
    EXPECT_FALSE(audioSettings().noOutput);
}

TEST(AudioSim, AMistakenCallChangesNothing) {
    test::TempMachine machine;
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"audio"},
                                                                       {"audio", "no-output"},
                                                                       {"audio", "no-output", "yes"},
                                                                       {"audio", "volume", "on"},
                                                                       {"audio", "host-playback", "on", "now"}}) {
        auto result = test::runSim(arguments);
        // Status 2 marks the call itself as malformed rather than as a refused value.
        EXPECT_EQ(result.status, 2) << arguments.size();
        EXPECT_FALSE(result.err.empty());
    }
    EXPECT_FALSE(audioSettings().hostPlayback);
    EXPECT_FALSE(audioSettings().noOutput);
}

} // namespace
} // namespace kivo::platform

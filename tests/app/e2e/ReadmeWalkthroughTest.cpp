// The README's walkthrough as a person runs it: each block pasted whole into one shell, on a machine of
// the test's own, with what the sentence before each block says checked in what that block printed. A
// read-back that does not wait for kivo prints the state from before it reacted, and fails here.
#include "RunningKivo.h"

#include "platform/services/Power.h"
#include "platform/services/Workspace.h"
#include "support/TestSupport.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace kivo {
namespace {

using namespace std::chrono_literals;

// One walkthrough step. Checks are matched to it by looking for a phrase in `sentence`.
struct Step {
    std::string sentence; // the paragraph just before the block
    std::string block;
};

// std::getline drops each '\n', so a trailing newline adds no empty last line, and empty text
// gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The walkthrough's steps, read from the README as it stands: its indented blocks and the paragraph
// before each.
std::vector<Step> walkthrough() {
    // If the README cannot be read, `text` stays empty and the heading search below returns no
    // steps. The count assertion in the test then fails.
    std::ifstream file(std::string(KIVO_SOURCE_DIR) + "/README.md");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    auto start = text.find("\n## Watching and driving kivo\n");
    if (start == std::string::npos) return {};
    // The section runs up to the next "## " heading. When there is none, `end` is npos and the
    // oversized length makes substr take the rest of the file.
    auto end = text.find("\n## ", start + 1);
    std::vector<Step> steps;
    std::string paragraph, block;
    bool blank = true;
    // Starting at start + 1 makes the heading itself the first line, read as an ordinary
    // paragraph.
    for (const auto& line : linesOf(text.substr(start + 1, end - start - 1))) {
        // A four-space indent marks a code line. It is kept without the indent, so pasted commands
        // start at column zero.
        if (line.rfind("    ", 0) == 0) {
            block += line.substr(4) + "\n";
            continue;
        }
        // The first unindented line after a block closes the step with the paragraph seen before
        // it. Clearing the paragraph gives a second block with no text between them an empty
        // sentence. An empty line also lands here, so it ends a block too.
        if (!block.empty()) {
            steps.push_back({paragraph, block});
            paragraph.clear();
            block.clear();
        }
        if (line.empty()) {
            blank = true;
        } else {
            // Wrapped lines of one paragraph are joined with spaces, so a phrase that spans a line
            // break still matches. For example, "Open the menu-bar" followed by "panel" becomes
            // "Open the menu-bar panel".
            paragraph = blank ? line : paragraph + " " + line;
            blank = false;
        }
    }
    // A block that ends the section has no line after it to close it.
    if (!block.empty()) steps.push_back({paragraph, block});
    return steps;
}

// Returns the last line starting with '{'. With exceptions off, a line that is not JSON parses to
// a discarded value rather than throwing, and callers reject it with is_object().
std::optional<nlohmann::json> lastJSONLine(const std::string& output) {
    auto lines = linesOf(output);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (!line->empty() && line->front() == '{') return nlohmann::json::parse(*line, nullptr, false);
    return std::nullopt;
}

// The built-in display's level in a `kivo-sim show` text or in the one line a wait printed.
std::optional<double> builtInLevel(const std::string& output) {
    static const std::regex level(R"(Service brightness: ([0-9.]+))");
    std::optional<double> found;
    // Each "  Display " header switches the flag for the lines under it, so only the built-in
    // display's level is taken. When the output has several matches, the last one wins.
    bool builtIn = true; // a lone line comes from a wait for the built-in's level
    for (const auto& line : linesOf(output)) {
        if (line.find("  Display ") == 0) builtIn = line.find("(built-in)") != std::string::npos;
        if (std::smatch match; builtIn && std::regex_search(line, match, level)) found = std::stod(match[1]);
    }
    return found;
}

std::vector<std::string> panelDisplays(const std::string& output) {
    std::vector<std::string> names;
    auto event = lastJSONLine(output);
    if (!event || !event->is_object()) return names;
    for (const auto& display : event->value("data", nlohmann::json::object()).value("displays", nlohmann::json()))
        names.push_back(display.value("name", ""));
    return names;
}

// One shell that the blocks are pasted into, in a folder where "build" is this build, as in a checkout.
class Shell {
  public:
    // The "build" link points at the folder holding the bundle, so a block's relative build/ paths
    // run this build. `--noprofile --norc` keeps the user's shell setup out of the output.
    Shell(const std::filesystem::path& folder) : folder_(folder), bash_("/bin/bash", {"--noprofile", "--norc"}) {
        std::filesystem::create_directory_symlink(std::filesystem::path(KIVO_BUNDLE_DIR).parent_path(),
                                                  folder / "build");
        // A command that fails is named on standard error; the block goes on, as it would in a terminal.
        bash_.send("cd '" + folder.string() +
                   "' && set -o pipefail\n"
                   "trap 'echo \"walkthrough: failed with $?: $BASH_COMMAND\" >&2' ERR\n");
    }
    struct Output {
        std::string out, err;
        bool ended = false;
    };
    // Sourcing a file, rather than sending lines one by one, runs the whole block in this one
    // shell, so variables and the working folder carry over between blocks. The marker echoed to
    // both streams bounds each read. `ended` is false when standard output never reached the
    // marker within 90 seconds, or when the shell itself went away.
    Output paste(const std::string& block) {
        auto file = folder_ / ("block-" + std::to_string(++blocks_) + ".sh");
        std::ofstream(file) << block;
        bash_.send("source '" + file.string() + "'; echo @@ended@@; echo @@ended@@ >&2\n");
        Output output;
        output.out = bash_.readOutput("@@ended@@\n", 90s);
        output.err = bash_.readErrors(test::hangBound, "@@ended@@\n");
        output.ended = output.out.find("@@ended@@\n") != std::string::npos;
        return output;
    }

  private:
    std::filesystem::path folder_;
    test::ToolProcess bash_;
    int blocks_ = 0;
};

class ReadmeWalkthrough : public ::testing::Test {
  protected:
    // `kivo_` is only set once the "start it" check has found the process, so a test that fails
    // later still leaves no kivo running.
    ~ReadmeWalkthrough() override {
        if (kivo_ > 0 && alive(kivo_)) kill(kivo_, SIGKILL);
    }
    test::TempMachine machine;
    test::TempFolder folder;
    pid_t kivo_ = 0;
};

TEST_F(ReadmeWalkthrough, EachBlockPastedWholeShowsWhatItsSentenceSays) {
    // Each step takes the first check, in list order, whose phrase occurs in its sentence.
    struct Check {
        std::string phrase; // names the step by its sentence
        std::function<void(const std::string& out)> check;
    };
    std::optional<double> levelBefore;
    const std::vector<Check> checks = {
        {"start it",
         [&](const std::string& out) {
             // Exactly one instance must exist. Its pid is used by the "Keep Awake" check and by
             // the destructor.
             auto apps = platform::workspace::runningApplications("com.kivokit.app");
             ASSERT_EQ(apps.size(), 1u) << "kivo runs on the walkthrough's machine";
             kivo_ = apps[0].pid;
             EXPECT_NE(out.find("com.kivokit.app"), std::string::npos) << "the block waits until kivo is up";
         }},
        {"Open the menu-bar panel",
         [](const std::string& out) { EXPECT_EQ(panelDisplays(out).size(), 2u) << "the panel lists both displays"; }},
        {"Plug a display",
         [](const std::string& out) {
             auto names = panelDisplays(out);
             EXPECT_EQ(names.size(), 3u);
             EXPECT_NE(std::find(names.begin(), names.end(), "Desk Monitor"), names.end()) << "a block of its own";
         }},
        {"brightness key",
         [&](const std::string& out) {
             ASSERT_TRUE(levelBefore && builtInLevel(out)) << out;
             EXPECT_GT(*builtInLevel(out), *levelBefore) << "the built-in display gets brighter";
         }},
        {"throw a window",
         [](const std::string& out) {
             auto window = lastJSONLine(out);
             ASSERT_TRUE(window && window->is_object()) << out;
             // Comparing all four values as one array prints the whole frame when any of them
             // differs.
             const nlohmann::json rightHalf = {756.0, 24.0, 756.0, 894.0};
             EXPECT_EQ(nlohmann::json({(*window)["x"], (*window)["y"], (*window)["width"], (*window)["height"]}),
                       rightHalf);
         }},
        {"the layout follows",
         [](const std::string& out) {
             std::vector<std::string> selected;
             // Lines containing "* {" are the ones marked as selected. Two are expected, one after
             // the display is unplugged and one after it is back.
             for (const auto& line : linesOf(out))
                 if (line.find("* {") != std::string::npos) selected.push_back(line);
             ASSERT_EQ(selected.size(), 2u) << out;
             EXPECT_NE(selected[0].find("\"kivo.keylayout.US\""), std::string::npos) << "unplugged: the built-in's";
             EXPECT_NE(selected[1].find("\"kivo.keylayout.German\""), std::string::npos) << "back: the external's";
         }},
        {"Keep Awake",
         [&](const std::string& out) {
             EXPECT_NE(out.find("Assertion: caffeinate"), std::string::npos) << "caffeinate while Keep Awake is on";
             EXPECT_TRUE(platform::powerAssertions().empty()) << "the block waits until the assertion is gone";
             // The block is expected to quit kivo, so its pid must disappear.
             EXPECT_TRUE(test::waitUntil([&] { return !alive(kivo_); })) << "kivo quit";
         }},
    };

    auto steps = walkthrough();
    // Only the counts are compared here. The lookup below fails for any step that no phrase
    // matches.
    ASSERT_EQ(steps.size(), checks.size()) << "every step of the walkthrough has its check, and only those";
    Shell shell(folder.path());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sentence);
        auto check = std::find_if(checks.begin(), checks.end(),
                                  [&](const Check& c) { return step.sentence.find(c.phrase) != std::string::npos; });
        ASSERT_NE(check, checks.end()) << "a step without a check";
        // The demo's folders become the test's own.
        auto block = step.block;
        // The log path is replaced before its own prefix "/tmp/kivo-demo". In the other order it
        // would become the machine root with ".log" appended. Each search resumes past the
        // inserted text, so that text is never rewritten.
        for (const auto& [from, to] :
             {std::pair{std::string("/tmp/kivo-demo.log"), (folder.path() / "kivo-demo.log").string()},
              std::pair{std::string("/tmp/kivo-demo"), machine.root().string()}})
            for (auto at = block.find(from); at != std::string::npos; at = block.find(from, at + to.size()))
                block.replace(at, from.size(), to);
        // The level is read just before the brightness block runs, so its check can compare
        // against it.
        if (check->phrase == "brightness key") levelBefore = builtInLevel(test::runSim({"show"}).out);

        auto output = shell.paste(block);
        ASSERT_TRUE(output.ended) << "the block never ended\n" << output.out << output.err;
        EXPECT_EQ(output.err.find("walkthrough: failed"), std::string::npos) << output.err;
        check->check(output.out);
        // An ASSERT inside a check only returns from that lambda. Stopping here keeps later blocks
        // from running against a broken state.
        if (HasFatalFailure()) return;
    }
}

} // namespace
} // namespace kivo

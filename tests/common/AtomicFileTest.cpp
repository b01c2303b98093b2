/*
 * Checks the file helpers inside a fresh temporary folder made for each test. Some tests expect
 * reads to refuse oversized files, directories, FIFOs and device links with a set error number.
 * Others expect absent or dangling paths to read as empty results, and one covers removing
 * leftover temporaries around an atomic write. The fixture creates the folder in its constructor
 * and deletes it with its contents in its destructor, so each test starts empty. Helpers write
 * files, back-date their times and list the folder sorted, so a whole listing can be compared at
 * once.
 */
#include "common/AtomicFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kivo {
namespace {

class AtomicFileTest : public ::testing::Test {
  protected:
    AtomicFileTest() {
        // mkdtemp replaces the trailing XXXXXX inside the buffer itself, so afterwards the string
        // holds the created folder's name; a failure throws so no test runs without its folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "kivo-atomic.XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        folder = pattern;
    }
    ~AtomicFileTest() override { std::filesystem::remove_all(folder); }

    std::filesystem::path write(const std::string& name, const std::string& content) const {
        std::ofstream(folder / name) << content;
        return folder / name;
    }
    // Sets both access and modification times to now minus by; with link set, the symbolic link's
    // own times change rather than those of the file it points to.
    static void age(const std::filesystem::path& path, std::chrono::seconds by, bool link = false) {
        timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= by.count();
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, link ? AT_SYMLINK_NOFOLLOW : 0), 0);
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Sorted so the listing compares with a fixed vector whatever order the directory yields.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The error number a read fails with; 0 when it reads.
    static int readError(const std::filesystem::path& path) {
        try {
            readFileIfExists(path);
        } catch (const FileError& error) {
            return error.error();
        }
        return 0;
    }

    std::filesystem::path folder;
};

TEST_F(AtomicFileTest, OnlyRegularFilesUpToTheLimitAreRead) {
    // Sparse: nothing is written, and the size alone refuses it.
    auto over = folder / "over";
    int fd = open(over.c_str(), O_WRONLY | O_CREAT, 0600);
    // Limit plus one is the smallest size the read must refuse.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(readableFileSizeLimit + 1)), 0);
    close(fd);
    std::filesystem::create_directory(folder / "folder");
    std::filesystem::create_symlink(folder / "missing", folder / "dangling");

    EXPECT_EQ(readError(over), EFBIG);
    EXPECT_EQ(readError(folder / "folder"), EISDIR);
    // A link to nothing counts as absent, like a missing name, not as an error.
    EXPECT_EQ(readFileIfExists(folder / "dangling"), std::nullopt);
    EXPECT_EQ(readFileIfExists(folder / "absent"), std::nullopt);

    FileStamp stamp;
    auto file = write("plain", "text");
    // The third argument receives the stamp of the file read; it must equal a fresh fileStamp, and
    // its size is the 4 bytes of "text".
    EXPECT_EQ(readFileIfExists(file, {}, &stamp), std::optional<std::string>("text"));
    EXPECT_EQ(fileStamp(file), stamp);
    EXPECT_EQ(stamp.size, 4);
}

// A FIFO is refused without waiting for a writer, and left where it is.
TEST_F(AtomicFileTest, AFIFOIsUnreadableAtOnce) {
    auto fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::promise<int> result;
    auto answer = result.get_future();
    // The read runs on its own thread because a blocking open of a FIFO would hang the test
    // itself; the five-second wait tells a refusal from a block.
    std::thread([&result, fifo] { result.set_value(readError(fifo)); }).detach();
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Lets the blocked reader go before failing: a writer that opens and closes gives it an end of file.
        close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        answer.wait();
        FAIL() << "the read waited for a writer";
    }
    EXPECT_EQ(answer.get(), EINVAL);
    struct stat info {};
    // lstat, not stat, so the check sees the FIFO entry itself and confirms the failed read
    // neither removed nor replaced it.
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A link to a device that never ends is refused before anything is read from it.
TEST_F(AtomicFileTest, ALinkToADeviceIsUnreadable) {
    std::filesystem::create_symlink("/dev/zero", folder / "zero");
    EXPECT_EQ(readError(folder / "zero"), EINVAL);
}

TEST_F(AtomicFileTest, AWriteRemovesItsOwnStaleTemporariesAndNothingElse) {
    auto target = write("state.json", "old");
    auto outside = write("outside", "keep");
    auto stale = write(".state.json.AbC123", "cut short");
    // One second past staleTemporaryAge makes this the only entry that is both named like the
    // target's temporary and old enough to go.
    age(stale, staleTemporaryAge + std::chrono::seconds(1));
    write(".state.json.XyZ789", "another writer's, just now");
    // Each name misses by one trait: five or seven characters after the dot, a dash, another
    // target's name, or no leading dot; all are an hour old, so only the name keeps them.
    for (const char* name :
         {".state.json.AbC12", ".state.json.AbC1234", ".state.json.AbC-12", ".other.json.AbC123", "state.json.AbC123"})
        age(write(name, "not ours"), std::chrono::hours(1));
    // The link and the folder below match the name pattern and are old, and so is the link's
    // target, so their survival shows that only regular files are removed and links are not
    // followed.
    std::filesystem::create_symlink(outside, folder / ".state.json.Lnk000");
    age(folder / ".state.json.Lnk000", std::chrono::hours(1), true);
    age(outside, std::chrono::hours(1));
    std::filesystem::create_directory(folder / ".state.json.Dir000");
    age(folder / ".state.json.Dir000", std::chrono::hours(1));

    writeFileAtomically(target, "new");

    // Only .state.json.AbC123 is gone; the fresh XyZ789 stays because it is younger than
    // staleTemporaryAge.
    EXPECT_EQ(entries(),
              (std::vector<std::string>{".other.json.AbC123", ".state.json.AbC-12", ".state.json.AbC12",
                                        ".state.json.AbC1234", ".state.json.Dir000", ".state.json.Lnk000",
                                        ".state.json.XyZ789", "outside", "state.json", "state.json.AbC123"}));
    EXPECT_EQ(readFileIfExists(target), std::optional<std::string>("new"));
    EXPECT_EQ(readFileIfExists(outside), std::optional<std::string>("keep"));

    // A caller that holds the writers' lock removes every temporary of the target, however fresh.
    removeStaleTemporaries(target, std::chrono::seconds(0));
    // With an age of zero even the fresh temporary is removed, yet the link still is not.
    EXPECT_FALSE(std::filesystem::exists(folder / ".state.json.XyZ789"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ".state.json.Lnk000"));
}

} // namespace
} // namespace kivo

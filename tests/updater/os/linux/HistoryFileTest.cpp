// The history file on Linux: where it lies, that it and its folders are the
// user's alone, and that nothing planted at its place or beside it is
// followed or written through.
#include "os/HistoryFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t READ_ALL = 1 << 20;

std::string contentsOf (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText (const std::string& path, const std::string& text)
{
    std::ofstream (path, std::ios::binary) << text;
}

mode_t modeOf (const std::string& path)
{
    struct stat info
    {
    };
    EXPECT_EQ (lstat (path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// Sets or clears an environment variable for one test.
class EnvironmentVariable final
{
public:
    explicit EnvironmentVariable (const char* variableName) : name (variableName)
    {
        const char* value = std::getenv (name);
        had = value != nullptr;
        previous = had ? value : "";
    }

    ~EnvironmentVariable()
    {
        if (had)
            setenv (name, previous.c_str(), 1);
        else
            unsetenv (name);
    }

    void set (const char* value)
    {
        if (value == nullptr)
            unsetenv (name);
        else
            setenv (name, value, 1);
    }

private:
    const char* const name;
    bool had = false;
    std::string previous;
};

class HistoryFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kvx-history-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        folder = pattern;
        historyPath = folder + "/state/kvx-update/history.jsonl";
        history = juce::File (historyPath);
    }

    void TearDown() override { std::system (("rm -rf " + folder).c_str()); }

    // Appends that nothing may come of, leaving the file as it was.
    void expectRefused (const char* what)
    {
        uint64_t length = 99;
        EXPECT_FALSE (appendToHistoryFile (history, "{\"line\":1}\n", length)) << what;

        std::string text;
        bool whole = false;
        EXPECT_EQ (readHistoryFile (history, READ_ALL, text, whole), HistoryFileRead::failed) << what;
        EXPECT_TRUE (text.empty()) << what;
    }

    std::string folder, historyPath;
    juce::File history;
};

//==============================================================================
TEST (HistoryFilePlace, FollowsTheStateFolderOfTheSession)
{
    EnvironmentVariable stateHome ("XDG_STATE_HOME"), home ("HOME");
    const char* userHome = getpwuid (getuid())->pw_dir;

    const struct
    {
        const char* stateHome;
        const char* home;
        std::string expected;
    } cases[] = {
        { "/srv/state", "/home/someone", "/srv/state/kvx-update/history.jsonl" },
        { "relative/state", "/home/someone", "/home/someone/.local/state/kvx-update/history.jsonl" },
        { "", "/home/someone", "/home/someone/.local/state/kvx-update/history.jsonl" },
        { nullptr, "/home/someone", "/home/someone/.local/state/kvx-update/history.jsonl" },
        { nullptr, nullptr, std::string (userHome) + "/.local/state/kvx-update/history.jsonl" },
        { nullptr, "not/absolute", std::string (userHome) + "/.local/state/kvx-update/history.jsonl" },
    };

    for (const auto& c : cases)
    {
        stateHome.set (c.stateHome);
        home.set (c.home);
        EXPECT_EQ (defaultHistoryFile().getFullPathName().toStdString(), c.expected)
            << (c.stateHome ? c.stateHome : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

TEST_F (HistoryFileTest, FileAndTheFoldersMadeForItAreTheUsersAlone)
{
    const auto previousMask = umask (022);
    uint64_t length = 0;
    const bool appended = appendToHistoryFile (history, "one\n", length);
    umask (previousMask);

    ASSERT_TRUE (appended);
    EXPECT_EQ (length, 4u);
    EXPECT_EQ (modeOf (historyPath) & 0777, 0600u);
    EXPECT_EQ (modeOf (folder + "/state/kvx-update") & 0777, 0700u);
    EXPECT_EQ (modeOf (folder + "/state") & 0777, 0700u);

    ASSERT_TRUE (appendToHistoryFile (history, "two\n", length));
    EXPECT_EQ (length, 8u);
    EXPECT_EQ (contentsOf (historyPath), "one\ntwo\n");
}

// Another program's trim holds the folder's lock alone for as long as its
// rewrite takes, well over a second on a loaded machine; the entry waits for it
// rather than being lost.
TEST_F (HistoryFileTest, AppendWaitsOutAnotherProgramsLongTrim)
{
    ASSERT_TRUE (juce::File (folder + "/state/kvx-update").createDirectory());
    const int folderFd = open ((folder + "/state/kvx-update").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE (folderFd, 0);
    ASSERT_EQ (flock (folderFd, LOCK_EX), 0);

    std::thread trim ([folderFd] {
        std::this_thread::sleep_for (std::chrono::milliseconds (2500));
        close (folderFd);
    });

    uint64_t length = 0;
    const bool appended = appendToHistoryFile (history, "one\n", length);
    trim.join();

    EXPECT_TRUE (appended);
    EXPECT_EQ (contentsOf (historyPath), "one\n");
}

TEST_F (HistoryFileTest, LinkPlantedAtTheFilesPlaceIsNotFollowed)
{
    ASSERT_TRUE (juce::File (folder + "/state/kvx-update").createDirectory());
    const auto target = folder + "/precious";
    writeText (target, "precious\n");

    for (const auto& linkTarget : { target, folder + "/absent" })
    {
        unlink (historyPath.c_str());
        ASSERT_EQ (symlink (linkTarget.c_str(), historyPath.c_str()), 0);
        expectRefused (linkTarget.c_str());
        EXPECT_TRUE (S_ISLNK (modeOf (historyPath)));
        EXPECT_FALSE (replaceHistoryFile (history, READ_ALL, [] (const std::string&, bool, std::string& kept) {
            kept = "replaced\n";
            return true;
        }));
    }

    EXPECT_EQ (contentsOf (target), "precious\n");
    EXPECT_NE (access ((folder + "/absent").c_str(), F_OK), 0);
    EXPECT_TRUE (S_ISLNK (modeOf (historyPath)));
}

// A pipe at the file's place would block an open for writing until a reader
// came; the history is refused at once instead.
TEST_F (HistoryFileTest, PipeAtTheFilesPlaceIsRefusedWithoutWaiting)
{
    ASSERT_TRUE (juce::File (folder + "/state/kvx-update").createDirectory());
    ASSERT_EQ (mkfifo (historyPath.c_str(), 0600), 0);
    expectRefused ("pipe");
    EXPECT_TRUE (S_ISFIFO (modeOf (historyPath)));
}

TEST_F (HistoryFileTest, ReadOnlyFolderRefusesTheAppend)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";

    ASSERT_TRUE (juce::File (folder + "/state/kvx-update").createDirectory());
    ASSERT_EQ (chmod ((folder + "/state/kvx-update").c_str(), 0500), 0);
    uint64_t length = 0;
    EXPECT_FALSE (appendToHistoryFile (history, "one\n", length));
    chmod ((folder + "/state/kvx-update").c_str(), 0700);
}

// The replacement is made under a name of its own with O_EXCL: a link planted
// at every name it may take is passed over and never written through.
TEST_F (HistoryFileTest, ReplacementNeverWritesThroughAPlantedLink)
{
    uint64_t length = 0;
    ASSERT_TRUE (appendToHistoryFile (history, "old\n", length));
    const auto target = folder + "/precious";
    writeText (target, "precious\n");

    std::vector<std::string> planted;

    for (int count = 0; count < 2000; ++count)
    {
        planted.push_back (folder + "/state/kvx-update/.history.jsonl." + std::to_string (getpid()) + "." + std::to_string (count));
        ASSERT_EQ (symlink (target.c_str(), planted.back().c_str()), 0);
    }

    const HistoryShortener replace = [] (const std::string& text, bool whole, std::string& kept) {
        EXPECT_TRUE (whole);
        kept = text + "new\n";
        return true;
    };

    EXPECT_FALSE (replaceHistoryFile (history, READ_ALL, replace));
    EXPECT_EQ (contentsOf (target), "precious\n");
    EXPECT_EQ (contentsOf (historyPath), "old\n");

    for (const auto& link : planted)
        unlink (link.c_str());

    ASSERT_TRUE (replaceHistoryFile (history, READ_ALL, replace));
    EXPECT_EQ (contentsOf (historyPath), "old\nnew\n");
    EXPECT_EQ (modeOf (historyPath) & 0777, 0600u);
    EXPECT_EQ (contentsOf (target), "precious\n");
}

// A long file is read from its end; a replacement its shortener declines
// leaves it as it is.
TEST_F (HistoryFileTest, ReadsTheEndOfALongFile)
{
    uint64_t length = 0;
    ASSERT_TRUE (appendToHistoryFile (history, "first\nsecond\n", length));

    std::string text;
    bool whole = true;
    ASSERT_EQ (readHistoryFile (history, 8, text, whole), HistoryFileRead::read);
    EXPECT_EQ (text, "\nsecond\n");
    EXPECT_FALSE (whole);

    ASSERT_EQ (readHistoryFile (juce::File (folder + "/none"), 8, text, whole), HistoryFileRead::missing);
    EXPECT_TRUE (replaceHistoryFile (history, 8, [] (const std::string&, bool, std::string&) { return false; }));
    EXPECT_EQ (contentsOf (historyPath), "first\nsecond\n");
}
} // namespace

namespace
{
// True where the folder's flock is refused (under the preload of
// FlockRefused.c, as on an NFS mount without a lock manager).
bool flockIsRefused (const std::string& folder)
{
    const int fd = open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool refused = flock (fd, LOCK_SH | LOCK_NB) != 0 && errno == ENOLCK;
    close (fd);
    return refused;
}

TEST_F (HistoryFileTest, WhereTheFolderLockIsRefusedALockFileKeepsTheAppendWaiting)
{
    if (! flockIsRefused (folder))
        GTEST_SKIP() << "runs where flock is refused: ctest history_file_without_flock";

    const std::string stateFolder = folder + "/state/kvx-update";
    const std::string lockPath = stateFolder + "/.history.jsonl.lock";
    ASSERT_TRUE (juce::File (stateFolder).createDirectory());

    // Another program holds the lock: the append waits for it rather than write unlocked.
    writeText (lockPath, "");
    std::atomic<bool> appended { false };
    std::thread append ([&] {
        uint64_t length = 0;
        appended = appendToHistoryFile (history, "one\n", length);
    });
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    EXPECT_FALSE (appended);
    EXPECT_EQ (contentsOf (historyPath), "");
    ASSERT_EQ (unlink (lockPath.c_str()), 0);
    append.join();
    EXPECT_TRUE (appended);
    EXPECT_EQ (contentsOf (historyPath), "one\n");
    EXPECT_NE (access (lockPath.c_str(), F_OK), 0) << "the lock file stays behind";

    // One left by a holder that died long ago is taken over.
    writeText (lockPath, "");
    const timespec longAgo[2] = { { time (nullptr) - 3600, 0 }, { time (nullptr) - 3600, 0 } };
    ASSERT_EQ (utimensat (AT_FDCWD, lockPath.c_str(), longAgo, 0), 0);
    uint64_t length = 0;
    EXPECT_TRUE (appendToHistoryFile (history, "two\n", length));
    EXPECT_EQ (contentsOf (historyPath), "one\ntwo\n");
    EXPECT_NE (access (lockPath.c_str(), F_OK), 0);
}
} // namespace

namespace
{
uid_t ownerOf (const std::string& path)
{
    struct stat info
    {
    };
    EXPECT_EQ (lstat (path.c_str(), &info), 0) << path;
    return info.st_uid;
}

// Root with another user's HOME, as sudo -E gives it: what is made in that
// home stays the user's, so that their own runs (and the window program) can
// still write the history; a trim keeps the owner too.
TEST_F (HistoryFileTest, RootWithAnotherUsersHomeLeavesTheHistoryTheUsers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "runs as root";

    constexpr uid_t USER_ID = 65534;
    constexpr gid_t GROUP_ID = 65534;
    const std::string home = folder + "/home";
    ASSERT_EQ (mkdir (home.c_str(), 0700), 0);
    ASSERT_EQ (chown (home.c_str(), USER_ID, GROUP_ID), 0);

    EnvironmentVariable stateHome ("XDG_STATE_HOME"), homeVariable ("HOME");
    stateHome.set (nullptr);
    homeVariable.set (home.c_str());
    const auto file = defaultHistoryFile();
    ASSERT_EQ (file.getFullPathName().toStdString(), home + "/.local/state/kvx-update/history.jsonl");

    uint64_t length = 0;
    ASSERT_TRUE (appendToHistoryFile (file, "one\n", length));
    ASSERT_TRUE (replaceHistoryFile (file, READ_ALL, [] (const std::string& text, bool, std::string& replacement) {
        replacement = text + "two\n";
        return true;
    }));

    for (const auto* made : { "/.local", "/.local/state", "/.local/state/kvx-update", "/.local/state/kvx-update/history.jsonl" })
        EXPECT_EQ (ownerOf (home + made), USER_ID) << made;

    EXPECT_EQ (contentsOf (file.getFullPathName().toStdString()), "one\ntwo\n");

    // Root's own home stays root's.
    const std::string rootHome = folder + "/root-home";
    ASSERT_EQ (mkdir (rootHome.c_str(), 0700), 0);
    homeVariable.set (rootHome.c_str());
    ASSERT_TRUE (appendToHistoryFile (defaultHistoryFile(), "three\n", length));
    EXPECT_EQ (ownerOf (rootHome + "/.local/state/kvx-update/history.jsonl"), 0u);
}
} // namespace

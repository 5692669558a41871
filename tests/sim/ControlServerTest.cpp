/*
 * Starts a real control server on a Unix socket in a temporary directory and talks to it as a
 * client would: through sendControlCommand, through raw sockets that misbehave, and through the
 * command line tool run in a shell. The server hands each accepted command to the FakeBusControl
 * of the fixture, whose recorded calls show what got through. Several tests depend on timing: idle
 * connections hold places in the server until their time for a line runs out, so what needs those
 * places occupied has to happen before that. The last test needs no server and checks how the
 * socket path follows the environment.
 */
#include "linux/ControlClient.h"
#include "FakeBusControl.h"
#include "linux/UnixSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kvxsim;
using namespace kvxsim::test;
namespace fs = std::filesystem;

namespace
{

// A file that cannot be opened reads as an empty string, so comparisons with expected content fail
// instead of throwing.
std::string readFile (const fs::path& path)
{
    std::ifstream stream (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>());
}

// Gives each test its own directory, socket path and fake bus. The server is not started here,
// because some tests first fill in the bus or put something in the way of the socket.
struct ServerFixture : public ::testing::Test
{
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kvx-sim-test-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        directory = pattern;
        socketPath = (directory / "bus.sock").string();
    }

    void TearDown() override
    {
        // The server ends first, since its socket lies in the directory that is removed next. The
        // error_code overload keeps a failed removal from throwing out of the teardown.
        server.reset();
        std::error_code ignored;
        fs::remove_all (directory, ignored);
    }

    // The expectation covers the exchange only. An "ERROR" reply from the bus still counts as a
    // successful exchange and is returned for the test to compare.
    std::string command (const std::string& line)
    {
        std::string reply, error;
        EXPECT_TRUE (sendControlCommand (socketPath, line, reply, error)) << error;
        return reply;
    }

    // Sends raw bytes as they are, without a line end, and reads the reply.
    std::string rawExchange (const std::string& bytes)
    {
        sockaddr_un address {};
        socklen_t length = 0;
        EXPECT_TRUE (makeSocketAddress (socketPath, address, length));
        FileDescriptor client (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ (::connect (client.get(), reinterpret_cast<const sockaddr*> (&address), length), 0);
        // The server may stop reading once the line is too long; what it did not read is dropped.
        writeAll (client.get(), bytes, 5000);
        ::shutdown (client.get(), SHUT_WR);

        std::string reply;
        char chunk[256];

        // The reply may come in pieces, so it is gathered until the server closes, recv fails, or
        // 10 seconds pass with nothing to read. The half-close above tells the server that no more
        // bytes follow, yet leaves this direction open for the answer.
        while (waitReadable (client.get(), -1, 10000))
        {
            const ssize_t received = ::recv (client.get(), chunk, sizeof (chunk), 0);

            if (received <= 0)
                break;

            reply.append (chunk, static_cast<size_t> (received));
        }

        return reply;
    }

    struct ToolRun
    {
        int exitCode = -1;
        std::string output;
        std::string errors;
    };

    // Runs the tool through the shell. The environment text is put in front of the tool's path, so
    // it can be a variable assignment or a whole "cd ... &&". An exit code of -1 means that the
    // tool could not be started through popen or did not exit normally.
    ToolRun runTool (const std::string& arguments, const std::string& environment = "")
    {
        const auto errorsPath = directory / "stderr.txt";
        // Only standard output comes through the pipe, so standard error goes to a file to keep
        // the two apart. The parts are not quoted for the shell, so paths with blanks do not work
        // here.
        const std::string line = environment + " " KVX_SIM_TOOL_PATH " " + arguments + " 2>" + errorsPath.string();
        ToolRun run;
        FILE* pipe = ::popen (line.c_str(), "r");

        if (pipe == nullptr)
            return run;

        char chunk[256];
        size_t received = 0;

        while ((received = std::fread (chunk, 1, sizeof (chunk), pipe)) > 0)
            run.output.append (chunk, received);

        // pclose waits for the shell to end, so the error file is complete when it is read below.
        const int status = ::pclose (pipe);
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        run.errors = readFile (errorsPath);
        return run;
    }

    // A connection that says nothing yet. Connecting does not wait for the
    // server: a full backlog is retried for a while, then the test fails.
    FileDescriptor connectQuietly()
    {
        sockaddr_un address {};
        socklen_t length = 0;
        EXPECT_TRUE (makeSocketAddress (socketPath, address, length));

        // On a socket that does not block, connect fails at once when the backlog is full. Each
        // attempt uses a new socket, and 1000 attempts 10 ms apart give the server about 10
        // seconds.
        for (int attempt = 0; attempt < 1000; ++attempt)
        {
            FileDescriptor client (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));

            if (::connect (client.get(), reinterpret_cast<const sockaddr*> (&address), length) == 0)
                return client;

            ::usleep (10000);
        }

        ADD_FAILURE() << "the server took no connection";
        return FileDescriptor();
    }

    // The server closed the connection (after a reply, if any).
    static bool closedByServer (int client, int waitMs)
    {
        char chunk[256];

        // Bytes of a reply are read and dropped until recv reports the end or a real error; EAGAIN
        // and EINTR only lead to another wait. The time limit applies to each wait anew, and 0
        // just looks at the present state.
        while (waitReadable (client, -1, waitMs))
        {
            const ssize_t received = ::recv (client, chunk, sizeof (chunk), MSG_DONTWAIT);

            if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR))
                return true;
        }

        return false;
    }

    FakeBusControl bus;
    fs::path directory;
    std::string socketPath;
    // Declared after the bus it is given, so it is destroyed before the bus even if TearDown did
    // not reset it.
    std::unique_ptr<ControlServer> server;
};

} // namespace

//==============================================================================
TEST_F (ServerFixture, ServesCommandsOverAPrivateSocket)
{
    server = startControlServer (bus, socketPath);
    ASSERT_NE (server, nullptr);

    // The word struct is needed because stat is also the name of a function; the empty braces zero
    // the variable.
    struct stat info
    {
    };
    // lstat looks at the path itself, so a symbolic link to a socket would not pass for one.
    ASSERT_EQ (::lstat (socketPath.c_str(), &info), 0);
    EXPECT_TRUE (S_ISSOCK (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    EXPECT_EQ (command ("list"), "1 B3E5 0102 receiving\n4 B3E9 01A0 unplugged\nOK\n");
    EXPECT_EQ (command ("plug B3E6@0105:group=4"), "5\nOK\n");
    EXPECT_EQ (command ("fault 1 wrong_position:2"), "OK\n");
    EXPECT_EQ (command ("unplug 9"), "ERROR no device 9 to unplug\n");

    const std::vector<std::string> expectedCalls = { "list", "plug 46054 261 group=4", "fault 1 [wrong_position] [2]",
                                                     "unplug 9" };
    EXPECT_EQ (bus.callsSoFar(), expectedCalls);

    server.reset();
    // Stopping the server must also take its socket file away. symlink_status would still notice a
    // dangling link that a plain exists follows and misses.
    EXPECT_FALSE (fs::exists (fs::symlink_status (socketPath)));
}

TEST_F (ServerFixture, WritesTheReceivedImagesIntoADirectory)
{
    bus.peer.mainImage = { 1, 2, 3, 0xFF };
    bus.peer.usbImage = { 9 };
    server = startControlServer (bus, socketPath);
    ASSERT_NE (server, nullptr);

    // The blanks check that everything after the device number is taken as one path.
    const auto images = directory / "images with blanks";
    fs::create_directory (images);
    EXPECT_EQ (command ("image 1 " + images.string()), "OK\n");
    // The length is given so that the comparison covers exactly the four bytes, in order and
    // without any text conversion.
    EXPECT_EQ (readFile (images / "main.bin"), std::string ("\x01\x02\x03\xFF", 4));
    EXPECT_EQ (readFile (images / "usb.bin"), "\x09");

    // A link planted in place of an image file is not followed.
    const auto elsewhere = directory / "elsewhere.bin";
    std::ofstream (elsewhere) << "keep";
    // create_symlink fails on an existing name, so the usb.bin from the first command has to go
    // first.
    fs::remove (images / "usb.bin");
    fs::create_symlink (elsewhere, images / "usb.bin");
    EXPECT_EQ (command ("image 1 " + images.string()), "ERROR cannot write the images of device 1\n");
    EXPECT_EQ (readFile (elsewhere), "keep");
}

TEST_F (ServerFixture, SurvivesGarbageAndKeepsServing)
{
    server = startControlServer (bus, socketPath);
    ASSERT_NE (server, nullptr);

    // The bytes hold no line end, so the server must give up on length alone and still answer.
    EXPECT_EQ (rawExchange (std::string (20000, 'x')), "ERROR command too long\n");
    // The explicit length of 9 keeps the leading NUL in the string; without it the string would be
    // empty.
    EXPECT_EQ (rawExchange (std::string ("\0\xff\x01 list\n", 9)), "ERROR control characters in the command\n");
    // Without a line end, the half-close made by rawExchange is what completes this command.
    EXPECT_EQ (rawExchange ("list"), "1 B3E5 0102 receiving\n4 B3E9 01A0 unplugged\nOK\n");
    // One connection serves one command: the second line gets no reply of its own.
    EXPECT_EQ (rawExchange ("unplug 1\nlist\n"), "OK\n");
    EXPECT_EQ (rawExchange (""), "ERROR empty command\n");

    {
        // A client that connects and goes away without a word.
        sockaddr_un address {};
        socklen_t length = 0;
        ASSERT_TRUE (makeSocketAddress (socketPath, address, length));
        FileDescriptor client (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ (::connect (client.get(), reinterpret_cast<const sockaddr*> (&address), length), 0);
    }

    // The check that matters after all of the above: a well-behaved client is still served.
    EXPECT_EQ (command ("unplug 1"), "OK\n");
}

TEST_F (ServerFixture, IdleAndHalfSentConnectionsHoldNobodyUp)
{
    server = startControlServer (bus, socketPath);
    ASSERT_NE (server, nullptr);

    std::vector<FileDescriptor> waiting;

    for (int idle = 0; idle < 10; ++idle)
        waiting.push_back (connectQuietly());

    // The eleventh connection has sent half a command, so both silent and started lines are among
    // those waiting.
    waiting.push_back (connectQuietly());
    writeAll (waiting.back().get(), "li", 1000);

    EXPECT_EQ (command ("list"), "1 B3E5 0102 receiving\n4 B3E9 01A0 unplugged\nOK\n");

    // Answered while all of them were still waiting for their turn...
    for (const auto& client : waiting)
        EXPECT_FALSE (closedByServer (client.get(), 0));

    // ... which never comes: each is closed once its time for a line is over.
    for (const auto& client : waiting)
        EXPECT_TRUE (closedByServer (client.get(), 10000));

    // The half line "li" must not be run when its connection is timed out.
    EXPECT_EQ (bus.callsSoFar(), std::vector<std::string> { "list" });
}

TEST_F (ServerFixture, ALineTrickledByteByByteRunsOutOfTime)
{
    server = startControlServer (bus, socketPath);
    ASSERT_NE (server, nullptr);
    const FileDescriptor trickler = connectQuietly();

    // One byte every quarter second, never a whole line: the server must cut
    // it off, however short the gap between two bytes.
    constexpr int BYTES_OFFERED = 40;
    int bytesSent = 0;

    // The 250 ms wait for a close also sets the pace of the bytes. Forty of them take about 10
    // seconds, so the server has to cut the line off within that time for the test to pass.
    while (bytesSent < BYTES_OFFERED && ! closedByServer (trickler.get(), 250))
    {
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error; otherwise SIGPIPE
        // would end the whole test program.
        if (::send (trickler.get(), "l", 1, MSG_NOSIGNAL) != 1)
            break;

        ++bytesSent;
    }

    EXPECT_LT (bytesSent, BYTES_OFFERED);
    EXPECT_TRUE (closedByServer (trickler.get(), 10000));
    EXPECT_TRUE (bus.callsSoFar().empty());
}

TEST_F (ServerFixture, TurnsAwayConnectionsBeyondItsLimit)
{
    server = startControlServer (bus, socketPath);
    ASSERT_NE (server, nullptr);

    // Must match the number of connections the server holds at once. With a smaller number here
    // the extra client would simply be left waiting.
    constexpr int SERVED_AT_ONCE = 64;
    std::vector<FileDescriptor> waiting;

    for (int idle = 0; idle < SERVED_AT_ONCE; ++idle)
        waiting.push_back (connectQuietly());

    const FileDescriptor extra = connectQuietly();
    // The extra client has sent nothing, so anything readable here comes from the server turning
    // it away on its own.
    ASSERT_TRUE (waitReadable (extra.get(), -1, 10000));
    char reply[64] = {};
    // A failed recv returns -1, which as a size_t would be a huge length; the lower bound of 0
    // makes it an empty string that fails the comparison.
    EXPECT_EQ (std::string (reply, static_cast<size_t> (std::max<ssize_t> (0, ::recv (extra.get(), reply, sizeof (reply), 0)))),
               "ERROR too many clients\n");

    // Once they are gone the server takes commands again.
    waiting.clear();
    std::string answer, error;

    // The server may not have seen them go yet and turn one more away.
    const auto servedNow = [&] { return sendControlCommand (socketPath, "list", answer, error) && answer != "ERROR too many clients\n"; };

    // Up to 100 tries 20 ms apart allow about two seconds, besides the exchanges themselves, for
    // the closed connections to be noticed. The loop ends early on the first real answer.
    for (int attempt = 0; attempt < 100 && ! servedNow(); ++attempt)
        ::usleep (20000);

    EXPECT_EQ (answer, "1 B3E5 0102 receiving\n4 B3E9 01A0 unplugged\nOK\n");
}

// A client turned away learns why, whether its command went out before the
// server closed the connection or the write failed because it had.
TEST_F (ServerFixture, ClientsTurnedAwaySayThatThereAreTooManyClients)
{
    server = startControlServer (bus, socketPath);
    ASSERT_NE (server, nullptr);

    constexpr int SERVED_AT_ONCE = 64;
    std::vector<FileDescriptor> waiting;

    for (int idle = 0; idle < SERVED_AT_ONCE; ++idle)
        waiting.push_back (connectQuietly());

    // The tool starts while the 64 connections still hold their places, so it is the one turned
    // away. The reason goes to standard error without the "ERROR" prefix, and the exit code is 1.
    const ToolRun turnedAway = runTool ("--socket " + socketPath + " list");
    EXPECT_EQ (turnedAway.exitCode, 1);
    EXPECT_EQ (turnedAway.output, "");
    EXPECT_EQ (turnedAway.errors, "kvx-sim: too many clients\n");

    // More than the socket buffers hold: the write can only fail once the
    // server has closed, and the reason must still come through.
    const std::string longLine = "list " + std::string (4 << 20, 'x');
    std::string reply, output, error;
    // The exchange counts as successful although the server never took the whole line, because a
    // reply was received. It is readControlReply that then reports the refusal.
    EXPECT_TRUE (sendControlCommand (socketPath, longLine, reply, error)) << error;
    EXPECT_FALSE (readControlReply (reply, output, error));
    EXPECT_EQ (error, "too many clients");
    EXPECT_TRUE (bus.callsSoFar().empty());
}

TEST_F (ServerFixture, StopsWhileAClientKeepsItWaiting)
{
    server = startControlServer (bus, socketPath);
    ASSERT_NE (server, nullptr);

    sockaddr_un address {};
    socklen_t length = 0;
    ASSERT_TRUE (makeSocketAddress (socketPath, address, length));
    FileDescriptor silentClient (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ (::connect (silentClient.get(), reinterpret_cast<const sockaddr*> (&address), length), 0);
    // With half a line sent, the server has a connection open that it must give up on when it is
    // stopped.
    writeAll (silentClient.get(), "li", 1000);

    // Returns without waiting for the client's line.
    server.reset();
    // Stopping must not run the unfinished line as if it were complete.
    EXPECT_TRUE (bus.callsSoFar().empty());
}

TEST_F (ServerFixture, LeavesOtherFilesAndLiveServersAlone)
{
    // A regular file in the way is not removed.
    std::ofstream (socketPath) << "precious";
    // A null pointer is how startControlServer reports failure. The content check that follows
    // shows that the file was neither replaced nor truncated.
    EXPECT_EQ (startControlServer (bus, socketPath), nullptr);
    EXPECT_EQ (readFile (socketPath), "precious");
    fs::remove (socketPath);

    server = startControlServer (bus, socketPath);
    ASSERT_NE (server, nullptr);
    // A second bus makes it visible who answers: the command below must reach the first one, so
    // the failed start has not taken over the socket.
    FakeBusControl otherBus;
    EXPECT_EQ (startControlServer (otherBus, socketPath), nullptr);
    EXPECT_EQ (command ("unplug 1"), "OK\n");
    EXPECT_EQ (bus.callsSoFar().size(), 1u);

    // A Unix socket address holds a path of about a hundred bytes (108 on Linux), and this one has
    // 125. It must be refused rather than cut short.
    EXPECT_EQ (startControlServer (bus, "/tmp/" + std::string (120, 'a')), nullptr);
    EXPECT_EQ (startControlServer (bus, ""), nullptr);
    // The missing parent directory is not created for the caller.
    EXPECT_EQ (startControlServer (bus, (directory / "missing" / "bus.sock").string()), nullptr);
}

TEST_F (ServerFixture, ReplacesAStaleSocket)
{
    {
        // Closing a bound Unix socket leaves its file behind, which is what a server that died
        // would leave. Nothing listens on it any more, and that sets it apart from the live server
        // in the test above.
        sockaddr_un address {};
        socklen_t length = 0;
        ASSERT_TRUE (makeSocketAddress (socketPath, address, length));
        FileDescriptor orphan (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ (::bind (orphan.get(), reinterpret_cast<const sockaddr*> (&address), length), 0);
    }

    ASSERT_TRUE (fs::exists (fs::symlink_status (socketPath)));
    server = startControlServer (bus, socketPath);
    ASSERT_NE (server, nullptr);
    EXPECT_EQ (command ("unplug 1"), "OK\n");
}

TEST_F (ServerFixture, ClientReportsAMissingServer)
{
    std::string reply, error;
    // No server was started, so the socket file does not exist. Unlike an "ERROR" reply, this
    // makes sendControlCommand itself return false.
    EXPECT_FALSE (sendControlCommand (socketPath, "list", reply, error));
    EXPECT_NE (error.find ("cannot connect"), std::string::npos) << error;
    EXPECT_FALSE (sendControlCommand ("", "list", reply, error));
}

//==============================================================================
TEST_F (ServerFixture, ToolPrintsRepliesAndExitsWithTheOutcome)
{
    bus.peer.mainImage = { 7 };
    server = startControlServer (bus, socketPath);
    ASSERT_NE (server, nullptr);

    const ToolRun listed = runTool ("--socket " + socketPath + " list");
    EXPECT_EQ (listed.exitCode, 0);
    // The tool leaves out the closing "OK" line and expresses it as exit code 0.
    EXPECT_EQ (listed.output, "1 B3E5 0102 receiving\n4 B3E9 01A0 unplugged\n");
    EXPECT_EQ (listed.errors, "");

    // Here the socket path comes from the environment, not from an option.
    const ToolRun plugged = runTool ("plug B3E7@0203:latency_us=0", "KVX_SIM_SOCKET=" + socketPath);
    EXPECT_EQ (plugged.exitCode, 0);
    EXPECT_EQ (plugged.output, "5\n");

    const ToolRun refused = runTool ("--socket=" + socketPath + " unplug 3");
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_EQ (refused.output, "");
    EXPECT_EQ (refused.errors, "kvx-sim: no device 3 to unplug\n");

    // A relative directory is the caller's, not the bus's.
    const ToolRun imaged = runTool ("--socket " + socketPath + " image 1 .", "cd " + directory.string() + " &&");
    EXPECT_EQ (imaged.exitCode, 0) << imaged.errors;
    EXPECT_EQ (readFile (directory / "main.bin"), "\x07");

    const ToolRun missing = runTool ("--socket " + (directory / "none.sock").string() + " list");
    EXPECT_EQ (missing.exitCode, 1);
    EXPECT_NE (missing.errors.find ("cannot connect"), std::string::npos);

    const ToolRun help = runTool ("--help");
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_NE (help.output.find ("usage: kvx-sim"), std::string::npos);

    // No command, an unknown option and an option without its value all end with 1, as a refusal
    // by the bus does.
    EXPECT_EQ (runTool ("").exitCode, 1);
    EXPECT_EQ (runTool ("--bogus list").exitCode, 1);
    EXPECT_EQ (runTool ("--socket").exitCode, 1);
}

TEST (ControlSocketPathTest, FollowsTheEnvironment)
{
    const char* savedRuntime = std::getenv ("XDG_RUNTIME_DIR");
    const char* savedSocket = std::getenv ("KVX_SIM_SOCKET");
    // The values are copied because the pointers from getenv may no longer be valid once the
    // variables are changed. Later the pointers are only compared with null, to tell an unset
    // variable from an empty one.
    const std::string runtimeBackup = savedRuntime != nullptr ? savedRuntime : "";
    const std::string socketBackup = savedSocket != nullptr ? savedSocket : "";
    const std::string perUser = "/tmp/kvx-sim-" + std::to_string (::geteuid()) + ".sock";

    ::setenv ("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    ::unsetenv ("KVX_SIM_SOCKET");
    EXPECT_EQ (defaultControlSocketPath(), "/run/user/1234/kvx-sim.sock");
    EXPECT_EQ (controlSocketPath(), "/run/user/1234/kvx-sim.sock");

    ::setenv ("XDG_RUNTIME_DIR", "relative", 1);
    // A relative runtime directory is treated as if none were set, and the path falls back to one
    // under /tmp that carries the effective user id.
    EXPECT_EQ (defaultControlSocketPath(), perUser);
    ::unsetenv ("XDG_RUNTIME_DIR");
    EXPECT_EQ (defaultControlSocketPath(), perUser);

    ::setenv ("KVX_SIM_SOCKET", "/somewhere/bus.sock", 1);
    EXPECT_EQ (controlSocketPath(), "/somewhere/bus.sock");
    ::setenv ("KVX_SIM_SOCKET", "", 1);
    // An empty variable counts as unset, so the default path applies.
    EXPECT_EQ (controlSocketPath(), perUser);

    // XDG_RUNTIME_DIR needs no else branch because the test has already left it unset.
    // KVX_SIM_SOCKET was last set to an empty value and has to be removed if it was not there
    // before.
    if (savedRuntime != nullptr)
        ::setenv ("XDG_RUNTIME_DIR", runtimeBackup.c_str(), 1);
    if (savedSocket != nullptr)
        ::setenv ("KVX_SIM_SOCKET", socketBackup.c_str(), 1);
    else
        ::unsetenv ("KVX_SIM_SOCKET");
}

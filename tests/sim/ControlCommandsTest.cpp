/*
 * Feeds command lines to runControlCommand with a FakeBusControl in place of the bus, then
 * compares both the reply text and the calls that the fake recorded. A reply is either optional
 * body lines closed by "OK", or a single "ERROR" line. Lines that fail to parse must be turned
 * down before the bus is reached, while well-formed ones reach it even if the bus then refuses
 * them. The last test covers the client's half, where readControlReply splits such a reply into
 * output or error text.
 */
#include "linux/ControlClient.h"
#include "ControlCommands.h"
#include "FakeBusControl.h"

#include <gtest/gtest.h>

using namespace kvxsim;
using namespace kvxsim::test;

namespace
{

struct CommandCase
{
    std::string line;
    std::string reply;
    std::string busCall; // the one call the bus must see, empty for none
};

} // namespace

TEST (ControlCommandsTest, RunsEachCommandAgainstTheBus)
{
    // Commands write ids in hex while the recorded calls show them in decimal: B3E5 is 46053 and
    // 0102 is 258. A plug without "@" arrives with revision 256, which is 0x0100.
    const CommandCase cases[] = {
        { "list", "1 B3E5 0102 receiving\n4 B3E9 01A0 unplugged\nOK\n", "list" },
        { "  list\t", "1 B3E5 0102 receiving\n4 B3E9 01A0 unplugged\nOK\n", "list" },
        { "plug B3E5@0102:group=8", "5\nOK\n", "plug 46053 258 group=8" },
        { "plug b3e9", "5\nOK\n", "plug 46057 256" },
        { "unplug 1", "OK\n", "unplug 1" },
        { "unplug 7", "ERROR no device 7 to unplug\n", "unplug 7" },
        { "fault 1 no_answer:3", "OK\n", "fault 1 [no_answer] [3]" },
        { "fault 1 group0", "OK\n", "fault 1 [group0] []" },
        { "fault 1 short_write", "OK\n", "fault 1 [short_write] []" },
        { "fault 1 reboot", "ERROR fault reboot refused for device 1\n", "fault 1 [reboot] []" },
        { "fault 2 no_answer", "ERROR fault no_answer refused for device 2\n", "fault 2 [no_answer] []" },
        { "image 1 /nonexistent/dir with blanks", "ERROR cannot write the images of device 1\n",
          "image 1 [/nonexistent/dir with blanks]" },
    };

    for (const auto& c : cases)
    {
        // A new bus for each row keeps the recorded calls of one command out of the next
        // comparison.
        FakeBusControl bus;
        EXPECT_EQ (runControlCommand (bus, c.line), c.reply) << c.line;
        EXPECT_EQ (bus.callsSoFar(), std::vector<std::string> { c.busCall }) << c.line;
    }
}

TEST (ControlCommandsTest, RefusesGarbageWithoutTouchingTheBus)
{
    // The NUL row passes its length of 5 because a plain literal would end at the NUL and turn
    // into the valid command "list". The run of 'l' is one byte over MAX_COMMAND_BYTES.
    const std::string refused[] = {
        "",
        "   ",
        "LIST",
        "lis",
        "list all",
        "reboot 1",
        "plug",
        "plug B3E5 B3E6",
        "plug B3E5@",
        "plug B3E5:group=x",
        "plug B3E5:group=8:group=9",
        "unplug",
        "unplug x",
        "unplug -1",
        "unplug 1 2",
        "unplug 99999999999",
        "unplug 1.5",
        "fault",
        "fault 1",
        "fault x no_answer",
        "fault 1 no_answer 2",
        "fault 1 NoAnswer",
        "fault 1 no_answer:a/b",
        "fault 1 :3",
        std::string ("fault 1 ") + std::string (40, 'k'),
        "image",
        "image 1",
        "image 1 relative/dir",
        "image x /tmp",
        std::string ("list\0", 5),
        "list\r",
        "plug \x1b[31mB3E5",
        "\x7f",
        std::string (MAX_COMMAND_BYTES + 1, 'l'),
    };

    for (const auto& line : refused)
    {
        FakeBusControl bus;
        const std::string reply = runControlCommand (bus, line);
        EXPECT_EQ (reply.compare (0, 6, "ERROR "), 0) << line;
        EXPECT_EQ (reply.back(), '\n') << line;
        // The first line end must also be the last byte, so the reply stays one line whatever
        // bytes the refused command held.
        EXPECT_EQ (reply.find ('\n'), reply.size() - 1) << line;
        EXPECT_TRUE (bus.callsSoFar().empty()) << line;
    }
}

TEST (ControlCommandsTest, ReportsARefusedPlug)
{
    FakeBusControl bus;
    bus.refusePlug = true;
    EXPECT_EQ (runControlCommand (bus, "plug B3E5"), "ERROR the bus refused the device\n");
}

TEST (ControlCommandsTest, ReadsRepliesIntoOutputOrError)
{
    struct Case
    {
        std::string reply;
        bool ok;
        std::string text; // output when ok, else error
    };

    // "OK" has to be the last line and needs its line end. Body lines followed by "ERROR", or text
    // after "OK", count as malformed rather than as a partial success.
    const Case cases[] = {
        { "OK\n", true, "" },
        { "5\nOK\n", true, "5\n" },
        { "1 B3E5 0102 idle\n2 B3E6 0100 done\nOK\n", true, "1 B3E5 0102 idle\n2 B3E6 0100 done\n" },
        { "ERROR no device 7 to unplug\n", false, "no device 7 to unplug" },
        { "", false, "malformed reply from the bus" },
        { "OK", false, "malformed reply from the bus" },
        { "5\nERROR x\n", false, "malformed reply from the bus" },
        { "OK\nmore\n", false, "malformed reply from the bus" },
        { "\n", false, "malformed reply from the bus" },
    };

    for (const auto& c : cases)
    {
        // Output starts out filled so that the first row, which expects no output, passes only if
        // readControlReply overwrites what was there.
        std::string output = "stale", error;
        ASSERT_EQ (readControlReply (c.reply, output, error), c.ok) << c.reply;
        EXPECT_EQ (c.ok ? output : error, c.text) << c.reply;
    }
}

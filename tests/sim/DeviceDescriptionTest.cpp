/*
 * Checks the parser of a single device description and the parser of a comma-separated list by
 * comparing what they return and leave in the caller's objects. The first test walks a table in
 * which a row pairs a text with the fields it should give, or marks it as refused. The second
 * tries names and values that are too long, and the third does the same kind of check for lists.
 * In the first and third tests the output object already holds something before a call, because a
 * success must replace the old content and a refusal must leave it alone.
 */
#include "SimPeer.h"

#include <gtest/gtest.h>

using namespace kvxsim;

namespace
{

// One row of the table. When valid is false, the fields after it are not compared, so those rows
// carry zeros and an empty map as filler.
struct DescriptionCase
{
    const char* text;
    bool valid;
    uint16_t productId;
    uint16_t revision;
    std::map<std::string, std::string> options;
};

} // namespace

TEST (DeviceDescriptionTest, ParsesWellFormedDescriptionsAndRefusesTheRest)
{
    // A text without "@" gets revision 0x0100, so "B3E7" expects that value, while "b3e6@01a0"
    // shows that lower-case hex digits are read too. Option values stay text: "group=8" is
    // expected back as the string "8", not as a number.
    const DescriptionCase cases[] = {
        { "B3E5@0102", true, 0xB3E5, 0x0102, {} },
        { "B3E9@0110:group=8:latency_us=0", true, 0xB3E9, 0x0110, { { "group", "8" }, { "latency_us", "0" } } },
        { "B3E7", true, 0xB3E7, 0x0100, {} },
        { "b3e6@01a0", true, 0xB3E6, 0x01A0, {} },
        { "B3E5:next_rev=0200:restart=0", true, 0xB3E5, 0x0100, { { "next_rev", "0200" }, { "restart", "0" } } },
        { "B3E5:no_answer=3:unplug_after=7", true, 0xB3E5, 0x0100, { { "no_answer", "3" }, { "unplug_after", "7" } } },
        { "B3E5:group=0", true, 0xB3E5, 0x0100, { { "group", "0" } } },
        { "B3E5:sequence=0", true, 0xB3E5, 0x0100, { { "sequence", "0" } } },
        { "B3E5:sequence=2", false, 0, 0, {} },
        // Options the controller does not know belong to the bus and pass unread.
        { "1234@0001:port=3", true, 0x1234, 0x0001, { { "port", "3" } } },

        { "", false, 0, 0, {} },
        { "B3E", false, 0, 0, {} },
        { "B3E55", false, 0, 0, {} },
        { "B3EG", false, 0, 0, {} },
        { "B3E5@", false, 0, 0, {} },
        { "B3E5@102", false, 0, 0, {} },
        { "B3E5@01020", false, 0, 0, {} },
        { "B3E5@01x2", false, 0, 0, {} },
        { "@0102", false, 0, 0, {} },
        { "B3E5@0102@0103", false, 0, 0, {} },
        { " B3E5", false, 0, 0, {} },
        { "B3E5 ", false, 0, 0, {} },
        { "B3E5:", false, 0, 0, {} },
        { "B3E5::group=8", false, 0, 0, {} },
        { "B3E5:group", false, 0, 0, {} },
        { "B3E5:group=", false, 0, 0, {} },
        { "B3E5:=8", false, 0, 0, {} },
        { "B3E5:group=8=9", false, 0, 0, {} },
        { "B3E5:group=8:group=9", false, 0, 0, {} },
        { "B3E5:Group=8", false, 0, 0, {} },
        { "B3E5:9group=8", false, 0, 0, {} },
        { "B3E5:port=a b", false, 0, 0, {} },
        { "B3E5:port=a/b", false, 0, 0, {} },
        { "B3E5:group=65536", false, 0, 0, {} },
        { "B3E5:group=-1", false, 0, 0, {} },
        { "B3E5:group=x", false, 0, 0, {} },
        { "B3E5:latency_us=10000001", false, 0, 0, {} },
        { "B3E5:restart=2", false, 0, 0, {} },
        { "B3E5:next_rev=123", false, 0, 0, {} },
        { "B3E5:no_answer=0", false, 0, 0, {} },
        { "B3E5:group0=1", false, 0, 0, {} },
        { "B3E5:clear=1", false, 0, 0, {} },
        { "B3E5,B3E6", false, 0, 0, {} },
        { "B3E5\n", false, 0, 0, {} },
    };

    for (const auto& c : cases)
    {
        DeviceDescription description;
        // These two values mark the object before the call. If the parser wrote into it before
        // finding a fault late in the text, the refused rows would show it.
        description.productId = 0x4242;
        description.options["left"] = "alone";

        ASSERT_EQ (parseDeviceDescription (c.text, description), c.valid) << '"' << c.text << '"';

        if (c.valid)
        {
            EXPECT_EQ (description.productId, c.productId) << c.text;
            EXPECT_EQ (description.revision, c.revision) << c.text;
            // Comparing the whole map also proves that the earlier "left" entry is gone, so
            // options are replaced and not merged.
            EXPECT_EQ (description.options, c.options) << c.text;
        }
        else
        {
            EXPECT_EQ (description.productId, 0x4242) << c.text;
            EXPECT_EQ (description.options.size(), 1u) << c.text;
        }
    }
}

TEST (DeviceDescriptionTest, RefusesOverlongDescriptionsAndOptionParts)
{
    DeviceDescription description;
    // Tests both sides of the limit on a value: 33 characters are refused, and substr (1) drops
    // one to give 32, which are accepted.
    const std::string longValue (33, '1');
    EXPECT_FALSE (parseDeviceDescription ("B3E5:port=" + longValue, description));
    EXPECT_TRUE (parseDeviceDescription ("B3E5:port=" + longValue.substr (1), description));

    EXPECT_FALSE (parseDeviceDescription ("B3E5:" + std::string (33, 'k') + "=1", description));

    std::string manyOptions = "B3E5";
    for (int i = 0; i < 17; ++i)
        manyOptions += ":k" + std::to_string (i) + "=1";
    EXPECT_FALSE (parseDeviceDescription (manyOptions, description));

    EXPECT_FALSE (parseDeviceDescription ("B3E5@0102" + std::string (300, ' '), description));
}

TEST (DeviceDescriptionTest, ParsesListsAllOrNothing)
{
    std::vector<DeviceDescription> descriptions;

    ASSERT_TRUE (parseDeviceList ("B3E5@0102,B3E9@0110:group=8:latency_us=0", descriptions));
    ASSERT_EQ (descriptions.size(), 2u);
    EXPECT_EQ (descriptions[0].productId, 0xB3E5);
    EXPECT_EQ (descriptions[1].revision, 0x0110);
    EXPECT_EQ (descriptions[1].options.at ("group"), "8");

    // The vector still holds the two descriptions parsed above, so a size of 2 after each bad text
    // shows that a list with one bad entry adds nothing and clears nothing.
    for (const char* bad : { "B3E5,", ",B3E5", "B3E5,,B3E6", "B3E5,zzzz", "B3E5;B3E6" })
    {
        EXPECT_FALSE (parseDeviceList (bad, descriptions)) << bad;
        EXPECT_EQ (descriptions.size(), 2u) << bad;
    }

    // One entry plus the 128 appended by the loop makes 129, which is over what a list may hold.
    std::string tooMany = "B3E5";
    for (int i = 0; i < 128; ++i)
        tooMany += ",B3E5";
    EXPECT_FALSE (parseDeviceList (tooMany, descriptions));

    // This call succeeds, so the two entries that survived the refusals are replaced, here by
    // none.
    EXPECT_TRUE (parseDeviceList ("", descriptions));
    EXPECT_TRUE (descriptions.empty());
}

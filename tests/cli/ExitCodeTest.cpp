// kvx-update's exit codes and JSON texts, without a controller.
#include "KvxUpdateFixture.h"

namespace
{
//==============================================================================
TEST (KvxUpdateExitCode, FollowsTheCauseOfTheTransfersEnd)
{
    using Failure = FirmwareTransfer::Failure;
    // The rows fix an order of precedence: an interruption outranks a changed controller, which
    // outranks the transfer's own failure. So wrongAnswer alone gives EXIT_FAILED_WRONG_ANSWER,
    // with controllerChanged it gives EXIT_FAILED_CONTROLLER_REMOVED, and with interrupted as well
    // EXIT_INTERRUPTED.
    const struct
    {
        bool succeeded;
        Failure failure;
        bool controllerChanged;
        bool interrupted;
        int exitCode;
    } cases[] = {
        { true, Failure::none, false, false, EXIT_DONE },
        { false, Failure::noAnswer, false, false, EXIT_FAILED_NO_ANSWER },
        { false, Failure::wrongAnswer, false, false, EXIT_FAILED_WRONG_ANSWER },
        { false, Failure::wrongAnswer, true, false, EXIT_FAILED_CONTROLLER_REMOVED }, // the zeroed answer of a removal
        { false, Failure::noAnswer, true, false, EXIT_FAILED_CONTROLLER_REMOVED },
        { false, Failure::fileChanged, false, false, EXIT_FAILED_FILE_CHANGED },
        { false, Failure::outOfMemory, false, false, EXIT_FAILED_OUT_OF_MEMORY },
        { false, Failure::stopped, false, true, EXIT_INTERRUPTED },
        { false, Failure::wrongAnswer, true, true, EXIT_INTERRUPTED },
    };

    for (const auto& c : cases)
        EXPECT_EQ (exitCodeForTransfer (c.succeeded, c.failure, c.controllerChanged, c.interrupted), c.exitCode)
            << static_cast<int> (c.failure) << " changed " << c.controllerChanged << " interrupted " << c.interrupted;

    // Several controllers at once: the one code when all are alike, else 17.
    const struct
    {
        // Different failures also count as mixed, even when no controller succeeded. An empty list
        // has no code to share and must give EXIT_NO_CONTROLLER, not success.
        std::vector<int> each;
        int exitCode;
    } groups[] = {
        { { EXIT_DONE, EXIT_DONE, EXIT_DONE }, EXIT_DONE },
        { { EXIT_FAILED_NO_ANSWER, EXIT_FAILED_NO_ANSWER }, EXIT_FAILED_NO_ANSWER },
        { { EXIT_DONE, EXIT_FAILED_CONTROLLER_REMOVED }, EXIT_SOME_FAILED },
        { { EXIT_FAILED_NO_ANSWER, EXIT_FAILED_WRONG_ANSWER }, EXIT_SOME_FAILED },
        { { EXIT_NOT_BACK }, EXIT_NOT_BACK },
        { {}, EXIT_NO_CONTROLLER },
    };

    for (const auto& g : groups)
        EXPECT_EQ (exitCodeForAll (g.each), g.exitCode) << g.each.size() << " controllers";

    // Every code has a name of its own.
    std::map<std::string, int> names;

    // emplace reports false when the name is already in the map, so two codes sharing a name fail
    // here, with that name printed. The list is kept by hand: a new code is checked only once it
    // is added.
    for (int code : { EXIT_DONE, EXIT_USAGE, EXIT_NO_CONTROLLER, EXIT_SEVERAL_CONTROLLERS, EXIT_NO_UPDATE_FILE, EXIT_NO_ACCESS,
                      EXIT_HISTORY_UNREADABLE, EXIT_FAILED_NO_ANSWER, EXIT_FAILED_WRONG_ANSWER, EXIT_FAILED_CONTROLLER_REMOVED,
                      EXIT_FAILED_FILE_CHANGED, EXIT_INTERRUPTED, EXIT_OTHER_VERSION, EXIT_NOT_BACK, EXIT_CONTROLLER_BUSY,
                      EXIT_FAILED_OUT_OF_MEMORY, EXIT_RECORD_UNWRITABLE, EXIT_SOME_FAILED })
        EXPECT_TRUE (names.emplace (exitCodeName (code), code).second) << exitCodeName (code);
}

TEST (KvxUpdateJson, TextsStayValidJson)
{
    const struct
    {
        // The literal with 9F is split before its "e" because a hex escape takes in every hex
        // digit that follows, and "e" is one.
        std::string text;
        std::string quoted;
    } cases[] = {
        { "plain", "\"plain\"" },
        { "say \"hi\"\\", "\"say \\\"hi\\\"\\\\\"" },
        { "line\nend\t\x01", "\"line\\u000aend\\u0009\\u0001\"" },
        { "Gr\xC3\xBC\xC3\x9F"
          "e",
          "\"Gr\xC3\xBC\xC3\x9F"
          "e\"" },                                       // valid UTF-8 stays
        { "bad\xFFname", "\"bad\\ufffdname\"" },         // a byte that is no UTF-8
        { "cut\xC3", "\"cut\\ufffd\"" },                 // a sequence cut short
        { "\xC0\xAF", "\"\\ufffd\\ufffd\"" },            // an overlong form
        { "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\"" }, // a surrogate
    };

    for (const auto& c : cases)
        EXPECT_EQ (JsonLine::quote (c.text), c.quoted);

    // The whole line is compared, so the order of keys counts: type first, then the fields in the
    // order of the calls. A real number has three decimals, 1.5 becoming 1.500.
    EXPECT_EQ (JsonLine ("x").number ("n", -3).real ("r", 1.5).flag ("b", true).null ("z").str(),
               "{\"type\":\"x\",\"n\":-3,\"r\":1.500,\"b\":true,\"z\":null}");

    // Objects inside a line have no type.
    EXPECT_EQ (JsonLine ("x").array ("a", { JsonLine().number ("n", 1).text ("t", "v"), JsonLine() }).array ("e", {}).str(),
               "{\"type\":\"x\",\"a\":[{\"n\":1,\"t\":\"v\"},{}],\"e\":[]}");
}
} // namespace

// kvx-sim: sends one command to the control socket of a running simulated bus
// and prints its answer. Exit status 0 when the bus answered OK, 1 otherwise.
#include "linux/ControlClient.h"
#include "SimPeer.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

const char* const USAGE = "usage: kvx-sim [--socket PATH] COMMAND [ARGUMENTS]\n"
                          "\n"
                          "Commands to the simulated bus:\n"
                          "  list                       one line per device: ID PID REV STATE\n"
                          "  plug PID[@REV][:key=value]...\n"
                          "                             plug a device (e.g. B3E5@0102:group=8); prints its ID\n"
                          "  unplug ID                  remove a device\n"
                          "  fault ID KIND[:ARG]        make a device misbehave (no_answer[:N], wrong_code[:N],\n"
                          "                             wrong_position[:N], group0, unplug_after:K, latency_us:U,\n"
                          "                             clear, or a kind of the bus)\n"
                          "  image ID DIR               write main.bin and usb.bin as the device received them\n"
                          "\n"
                          "The socket is PATH, else $KVX_SIM_SOCKET, else $XDG_RUNTIME_DIR/kvx-sim.sock,\n"
                          "else /tmp/kvx-sim-<uid>.sock.\n";

// Returns the exit status, so that main can report and leave in one statement.
int fail (const std::string& reason)
{
    std::fprintf (stderr, "kvx-sim: %s\n", reason.c_str());
    return EXIT_FAILED;
}

// main joins the words into one command line, which a break inside a word would split.
bool hasLineBreak (const std::string& text)
{
    return text.find_first_of ("\r\n") != std::string::npos;
}

// The bus runs in another working directory: a relative DIR is made absolute here.
std::string absoluteDirectory (const std::string& directory)
{
    if (! directory.empty() && directory[0] == '/')
        return directory;

    char workingDirectory[PATH_MAX];

    // An empty result means failure; it cannot be mistaken for a directory, as the other results
    // contain a slash.
    if (::getcwd (workingDirectory, sizeof (workingDirectory)) == nullptr)
        return {};

    return std::string (workingDirectory) + "/" + directory;
}
} // namespace

// Options count only before the first command word. After it, words go to the bus as they are,
// even those that begin with a dash.
int main (int argc, char** argv)
{
    std::string socketPath;
    std::vector<std::string> words;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];

        if (words.empty() && (argument == "--help" || argument == "-h"))
        {
            std::fputs (USAGE, stdout);
            return EXIT_OK;
        }

        if (words.empty() && argument == "--socket")
        {
            if (i + 1 >= argc)
                return fail ("--socket needs a path");

            socketPath = argv[++i];
        }
        else if (words.empty() && argument.compare (0, 9, "--socket=") == 0)
        {
            // The prefix is 9 characters long: "--socket=/tmp/a" leaves "/tmp/a". An empty path
            // falls back to the default, as if the option were absent.
            socketPath = argument.substr (9);
        }
        else if (words.empty() && argument.size() > 1 && argument[0] == '-')
        {
            return fail ("unknown option " + argument + " (see --help)");
        }
        else
        {
            // A lone "-" also lands here, since an option needs more than one character.
            words.push_back (argument);
        }
    }

    if (words.empty())
    {
        // Without a command the usage is an error and goes to stderr; when asked for with --help
        // it goes to stdout with status 0.
        std::fputs (USAGE, stderr);
        return EXIT_FAILED;
    }

    // Only the complete form is rewritten; with another number of words the command goes to the
    // bus unchanged.
    if (words[0] == "image" && words.size() == 3)
    {
        words[2] = absoluteDirectory (words[2]);

        if (words[2].empty())
            return fail ("cannot tell the working directory");
    }

    std::string line;

    for (const auto& word : words)
    {
        if (hasLineBreak (word))
            return fail ("line breaks are not allowed in arguments");

        // Words are joined by single spaces without quoting, so the bounds of an argument that
        // contains a space are lost.
        line += (line.empty() ? "" : " ") + word;
    }

    if (socketPath.empty())
        socketPath = kvxsim::controlSocketPath();

    std::string reply, output, error;

    // Both steps must succeed before anything is printed, so a failure leaves stdout empty and its
    // reason goes to stderr.
    if (! kvxsim::sendControlCommand (socketPath, line, reply, error))
        return fail (error);

    if (! kvxsim::readControlReply (reply, output, error))
        return fail (error);

    std::fputs (output.c_str(), stdout);
    return EXIT_OK;
}

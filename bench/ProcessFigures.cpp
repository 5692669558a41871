/*
 * Reads this process's memory and thread figures afresh from Linux's /proc on each call, and gets
 * its stacks by forking a child that becomes gdb and attaches to the parent.
 */
#include "ProcessFigures.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

uint64_t residentBytes()
{
    FILE* statm = std::fopen ("/proc/self/statm", "r");

    if (statm == nullptr)
        return 0;

    unsigned long long sizePages = 0, residentPages = 0;
    // The second field counts pages, not bytes: 500 pages of 4096 bytes give 2048000.
    const bool read = std::fscanf (statm, "%llu %llu", &sizePages, &residentPages) == 2;
    std::fclose (statm);
    return read ? residentPages * static_cast<uint64_t> (sysconf (_SC_PAGESIZE)) : 0;
}

int threadCount()
{
    DIR* tasks = opendir ("/proc/self/task");

    if (tasks == nullptr)
        return 0;

    int count = 0;

    while (const dirent* entry = readdir (tasks))
        if (entry->d_name[0] != '.')
            ++count;

    closedir (tasks);
    return count;
}

bool printAllThreadStacks()
{
    const std::string target = std::to_string (getpid());
    // Flushed before the fork, so that the child does not inherit unwritten output.
    std::fflush (nullptr);
    const pid_t child = fork();

    if (child < 0)
    {
        std::fprintf (stderr, "soak: cannot fork for the thread stacks\n");
        return false;
    }

    if (child == 0)
    {
        // gdb's report goes to stderr with the soak's own.
        dup2 (STDERR_FILENO, STDOUT_FILENO);
        execlp ("gdb", "gdb", "-nx", "-batch", "-p", target.c_str(), "-ex", "thread apply all bt", static_cast<char*> (nullptr));
        std::fprintf (stderr, "soak: cannot run gdb for the thread stacks\n");
        // Reached only when execlp fails; _exit skips the parent's exit handlers, which the child
        // inherited.
        _exit (127);
    }

    int status = 0;

    // A signal can interrupt the wait, which is then repeated.
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

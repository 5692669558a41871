/* Preloaded into a test program: every flock fails with ENOLCK, as on an NFS
   mount without a lock manager, so that the history's own lock file is what
   keeps two writers apart. */
#include <errno.h>

int flock (int fd, int operation)
{
    (void) fd;
    (void) operation;
    errno = ENOLCK;
    return -1;
}

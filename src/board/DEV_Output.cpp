/* The monitor's output: standard output through a stream whose writes wait for a full
 * descriptor, give way to SIGINT and report a failure instead of losing it. */
#include "DEV_Output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "DEV_Config.h"

volatile int DEV_Output_Failed;

static const int WRITE_DONE = 0;
static const int WRITE_FAILED = -1;
static const int WRITE_INTERRUPTED = -2;

/* A process started with descriptor 0, 1 or 2 closed would hand that number to the first file
 * it opens (an lgpio device), and the report would be written into the device. /dev/null takes
 * the place first, before any other initialisation of the process opens a file. */
__attribute__((constructor(101))) static void DEV_Output_Standard_Descriptors(void)
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        /* The lowest free number is fd itself; anything else would be a descriptor too many. */
        if (opened >= 0 && opened != fd)
            close(opened);
    }
}

static void DEV_Output_Report(int fd, int error)
{
    if (fd == STDOUT_FILENO)
        fprintf(stderr, "%s: cannot write to standard output: %s\n",
                program_invocation_short_name, strerror(error));
    else
        fprintf(stderr, "%s: cannot write to descriptor %d: %s\n", program_invocation_short_name,
                fd, strerror(error));
}

/* Writes everything unless an error stops it, or SIGINT is asked for between two writes. */
static int DEV_Output_Write_Loop(int fd, const char *data, size_t length)
{
    int result = DEV_Exit_Requested ? WRITE_INTERRUPTED : WRITE_DONE;
    while (length > 0 && result == WRITE_DONE) {
        ssize_t written = write(fd, data, length);
        if (written > 0) {
            data += written;
            length -= (size_t)written;
            continue;
        }
        int error = written < 0 ? errno : EIO;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            /* A non-blocking descriptor that is full: wait until it takes bytes again. */
            struct pollfd writable = {fd, POLLOUT, 0};
            poll(&writable, 1, -1);
        } else if (error != EINTR) {
            DEV_Output_Report(fd, error);
            result = WRITE_FAILED;
        }
        if (DEV_Exit_Requested && result == WRITE_DONE)
            result = WRITE_INTERRUPTED;
    }
    return result;
}

/* The loop above, from which a SIGINT jumps out of a write or a wait that blocks (see
 * DEV_Exit_At_Once). Nothing here changes after the jump point is set, so nothing is lost by the
 * jump. */
static int DEV_Output_Write_All(int fd, const char *data, size_t length)
{
    if (sigsetjmp(DEV_Exit_Jump, 0) != 0)
        return WRITE_INTERRUPTED;
    DEV_Exit_At_Once = 1;
    int result = DEV_Output_Write_Loop(fd, data, length);
    DEV_Exit_At_Once = 0;
    return result;
}

void DEV_Output_Attempt(int fd, const void *data, size_t length)
{
    /* O_NONBLOCK belongs to the open file, which the shell and every process of a pipeline share:
     * set even for one write, a kill before it is cleared would leave it set for all of them.
     * poll says whether there is room instead, and a pipe with room takes PIPE_BUF bytes in one
     * piece without blocking. */
    struct pollfd room = {fd, POLLOUT, 0};
    if (poll(&room, 1, 0) != 1 || !(room.revents & POLLOUT))
        return;
    ssize_t written = write(fd, data, length < PIPE_BUF ? length : PIPE_BUF);
    (void)written;
}

int DEV_Output_Write(int fd, const void *data, size_t length)
{
    int result = DEV_Output_Write_All(fd, (const char *)data, length);
    if (result == WRITE_INTERRUPTED)
        DEV_Exit_If_Requested();
    return result == WRITE_DONE ? 0 : -1;
}

/* The stream's write: it always takes everything, so that the stream never holds on to bytes it
 * could not deliver; what happened is in DEV_Output_Failed and DEV_Exit_Requested, for the next
 * safe point to act upon. */
static ssize_t DEV_Output_Stdout_Write(void *cookie, const char *data, size_t length)
{
    (void)cookie;
    if (DEV_Output_Failed)
        return (ssize_t)length;
    /* On the way out nothing waits: one attempt, and what does not fit is dropped. */
    if (DEV_Exit_Requested) {
        DEV_Output_Attempt(STDOUT_FILENO, data, length);
        return (ssize_t)length;
    }
    if (DEV_Output_Write_All(STDOUT_FILENO, data, length) == WRITE_FAILED)
        DEV_Output_Failed = 1;
    return (ssize_t)length;
}

void DEV_Output_Stdout(void)
{
    cookie_io_functions_t functions = {NULL, DEV_Output_Stdout_Write, NULL, NULL};
    FILE *stream = fopencookie(NULL, "w", functions);
    if (!stream)
        return;
    fflush(stdout);
    setvbuf(stream, NULL, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
    stdout = stream;
}

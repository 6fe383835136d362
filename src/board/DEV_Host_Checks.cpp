/* What the host's files say: the board model from the processor information, and the system's
 * first word from the issue file. */
#include "DEV_Config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const char PI5_MODEL[] = "Raspberry Pi 5";
static const char REFERENCE_WORD[] = "Raspbian";
/* The processor information of a Pi is a few kilobytes; a file that goes on past this is not it
 * (a device that never ends, such as /dev/zero). */
static const size_t CPUINFO_LIMIT = 1024 * 1024;

/* An open or a read that SIGINT interrupts takes the exit path; otherwise it is tried again. */
static int DEV_Open_File(const char *path, int flags)
{
    for (;;) {
        int fd = open(path, flags | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR)
            return fd;
        DEV_Exit_If_Requested();
    }
}

static ssize_t DEV_Read_File(int fd, void *buffer, size_t size)
{
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
        DEV_Exit_If_Requested();
    }
}

int DEV_Model_Is_Pi5(const char *cpuinfo_path)
{
    /* Without waiting, as the issue file below. */
    int fd = DEV_Open_File(cpuinfo_path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    /* Read in chunks, keeping the last bytes of each so that a match across two chunks counts. */
    const size_t keep = sizeof PI5_MODEL - 2;
    char buffer[4096];
    size_t held = 0;
    size_t total = 0;
    int found = 0;
    while (total < CPUINFO_LIMIT) {
        ssize_t n = DEV_Read_File(fd, buffer + held, sizeof buffer - held);
        if (n < 0)
            found = -1;
        if (n <= 0)
            break;
        held += (size_t)n;
        total += (size_t)n;
        if (memmem(buffer, held, PI5_MODEL, sizeof PI5_MODEL - 1)) {
            found = 1;
            break;
        }
        if (held > keep) {
            memmove(buffer, buffer + held - keep, keep);
            held = keep;
        }
    }
    close(fd);
    return found;
}

int DEV_Issue_Start(const char *issue_path, char *buffer, int size)
{
    /* Without waiting: a FIFO or a terminal in its place would hold start-up up for ever. */
    int fd = DEV_Open_File(issue_path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int held = -1;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        held = 0;
        while (held < size) {
            ssize_t n = DEV_Read_File(fd, buffer + held, (size_t)(size - held));
            if (n <= 0)
                break;
            held += (int)n;
        }
    }
    close(fd);
    return held;
}

int DEV_Issue_Word_Length(const char *text, int length)
{
    for (int i = 0; i < length; i++) {
        if (text[i] == ' ')
            return i;
    }
    return -1;
}

int DEV_System_Of_Word(const char *word, int length)
{
    if (length <= 4)
        return DEV_SYSTEM_UNKNOWN;
    /* Six characters: "Raspbi", so that a longer name of the same system counts too. */
    return memcmp(word, REFERENCE_WORD, 6) == 0 ? DEV_SYSTEM_RASPBIAN : DEV_SYSTEM_OTHER;
}

/* Echoes the first word of the issue file and tells Raspbian from other systems by it. */
int DEV_Equipment_Testing_File(const char *issue_path)
{
    char text[DEV_ISSUE_WORD_CAPACITY];
    int held = DEV_Issue_Start(issue_path, text, DEV_ISSUE_WORD_CAPACITY);
    printf("Current environment: ");
    if (held < 0)
        return DEV_SYSTEM_UNKNOWN;
    int length = DEV_Issue_Word_Length(text, held);
    /* The word as far as it goes: to its space, or as much as the buffer holds. */
    fwrite(text, 1, (size_t)(length < 0 ? held : length), stdout);
    if (length < 0)
        return DEV_SYSTEM_UNKNOWN;
    puts("\r");
    int system = DEV_System_Of_Word(text, length);
    if (system == DEV_SYSTEM_UNKNOWN)
        puts("Unrecognizable\r");
    return system;
}

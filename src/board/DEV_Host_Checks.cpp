/* What the host's files say: the board model from the processor information, and the system's
 * first word from the issue file. */
#include "DEV_Config.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static const char PI5_MODEL[] = "Raspberry Pi 5";
static const char REFERENCE_WORD[] = "Raspbian";
/* Holds a first word of up to 31 characters and the space after it. */
static const int ISSUE_WORD_CAPACITY = 32;

int DEV_Model_Is_Pi5(const char *cpuinfo_path)
{
    int fd = open(cpuinfo_path, O_RDONLY);
    if (fd < 0)
        return -1;
    /* Read in chunks, keeping the last bytes of each so that a match across two chunks counts. */
    const size_t keep = sizeof PI5_MODEL - 2;
    char buffer[4096];
    size_t held = 0;
    int found = 0;
    for (;;) {
        ssize_t n = read(fd, buffer + held, sizeof buffer - held);
        if (n <= 0)
            break;
        held += (size_t)n;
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

/* Echoes the first word of the issue file and tells Raspbian from other systems by it. */
int DEV_Equipment_Testing_File(const char *issue_path)
{
    int fd = open(issue_path, O_RDONLY);
    printf("Current environment: ");
    if (fd < 0)
        return DEV_SYSTEM_UNKNOWN;

    char word[ISSUE_WORD_CAPACITY];
    int position = 0;
    int result = DEV_SYSTEM_UNKNOWN;
    while (position < ISSUE_WORD_CAPACITY) {
        if (read(fd, &word[position], 1) != 1)
            break;
        if (word[position] == ' ') {
            puts("\r");
            if (position <= 4) {
                puts("Unrecognizable\r");
                break;
            }
            result = DEV_SYSTEM_RASPBIAN;
            for (int i = 0; i < 6; i++) {
                if (word[i] != REFERENCE_WORD[i]) {
                    result = DEV_SYSTEM_OTHER;
                    break;
                }
            }
            break;
        }
        putchar(word[position]);
        position++;
    }
    close(fd);
    return result;
}

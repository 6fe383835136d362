/* Board bring-up and timing: board model, GPIO chip, operating-system check, delays, exit. */
#include "DEV_Config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <lgpio.h>

int32_t GPIO_Handle;
volatile sig_atomic_t DEV_Exit_Requested;

static const char CPUINFO_PATH[] = "/proc/cpuinfo";
static const char ISSUE_PATH[] = "/etc/issue";
static const char PI5_MODEL[] = "Raspberry Pi 5";
static const char REFERENCE_WORD[] = "Raspbian";
/* Holds a first word of up to 31 characters and the space after it. */
static const int ISSUE_WORD_CAPACITY = 32;

static const int RESULT_RASPBIAN = 82;
static const int RESULT_OTHER_SYSTEM = 74;
static const int RESULT_UNKNOWN = -1;

void DEV_Exit_If_Requested(void)
{
    if (!DEV_Exit_Requested)
        return;
    puts("\r\nHandler:exit\r");
    DEV_ModuleExit();
    exit(0);
}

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
        return RESULT_UNKNOWN;

    char word[ISSUE_WORD_CAPACITY];
    int position = 0;
    int result = RESULT_UNKNOWN;
    while (position < ISSUE_WORD_CAPACITY) {
        if (read(fd, &word[position], 1) != 1)
            break;
        if (word[position] == ' ') {
            puts("\r");
            if (position <= 4) {
                puts("Unrecognizable\r");
                break;
            }
            result = RESULT_RASPBIAN;
            for (int i = 0; i < 6; i++) {
                if (word[i] != REFERENCE_WORD[i]) {
                    result = RESULT_OTHER_SYSTEM;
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

/* Waits for SIGINT without using the processor; the exit path never returns. */
static void DEV_Halt(void)
{
    fflush(stdout);
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, &previous);
    sigset_t waiting = previous;
    sigdelset(&waiting, SIGINT);
    for (;;) {
        if (DEV_Exit_Requested) {
            sigprocmask(SIG_SETMASK, &previous, NULL);
            DEV_Exit_If_Requested();
        }
        sigsuspend(&waiting);
    }
}

static void GPIO_Config_File(const char *issue_path)
{
    int system = DEV_Equipment_Testing_File(issue_path);
    if (system == RESULT_RASPBIAN || system == RESULT_OTHER_SYSTEM)
        return;
    puts("Device read failed or unrecognized!!!\r");
    DEV_Halt();
}

void GPIO_Config(void)
{
    GPIO_Config_File(ISSUE_PATH);
}

int DEV_ModuleInit_Files(const char *cpuinfo_path, const char *issue_path)
{
    puts("USE_DEV_LIB \r");
    int pi5 = DEV_Model_Is_Pi5(cpuinfo_path);
    if (pi5 < 0) {
        puts("Debug : It is not possible to determine the model of the Raspberry PI");
        return 255;
    }
    /* The Pi 5's kernel numbers the header's GPIO chip 4; earlier models number it 0. */
    int chip = pi5 ? 4 : 0;
    GPIO_Handle = lgGpiochipOpen(chip);
    if (GPIO_Handle < 0) {
        printf("Debug : gpiochip%d Export Failed\n", chip);
        return 255;
    }
    GPIO_Config_File(issue_path);
    DEV_I2C_Init(0x68);
    return 0;
}

int DEV_ModuleInit(void)
{
    return DEV_ModuleInit_Files(CPUINFO_PATH, ISSUE_PATH);
}

void DEV_ModuleExit(void)
{
}

void DEV_Delay_ms(uint32_t milliseconds)
{
    lguSleep(milliseconds / 1000.0);
    DEV_Exit_If_Requested();
}

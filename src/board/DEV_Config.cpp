/* Board bring-up: the GPIO chip of the board model, the operating-system check and its halt, and
 * the first I2C device. */
#include "DEV_Config.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>

#include <lgpio.h>

#include "DEV_Fault_Tracking.h"
#include "DEV_Host_Files.h"

int32_t GPIO_Handle;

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
        DEV_Exit_If_Requested();
        sigsuspend(&waiting);
    }
}

/* lgpio starts threads of its own when it opens a GPIO chip. They inherit the opening thread's
 * signal mask: with SIGINT blocked in them, the kernel hands a SIGINT for the process to the main
 * thread, which alone can end it. */
static int DEV_Gpiochip_Open(int chip)
{
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    int handle = lgGpiochipOpen(chip);
    pthread_sigmask(SIG_SETMASK, &previous, NULL);
    return handle;
}

static void GPIO_Config_File(const char *issue_path)
{
    int system = DEV_Equipment_Testing_File(issue_path);
    if (system == DEV_SYSTEM_RASPBIAN || system == DEV_SYSTEM_OTHER)
        return;
    puts("Device read failed or unrecognized!!!\r");
    DEV_Halt();
}

void GPIO_Config(void)
{
    GPIO_Config_File(DEV_Issue_Path());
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
    GPIO_Handle = DEV_Gpiochip_Open(chip);
    if (GPIO_Handle < 0) {
        DEV_Fault_Gpiochip_Open_Failed(chip, GPIO_Handle);
        printf("Debug : gpiochip%d Export Failed\n", chip);
        return 255;
    }
    GPIO_Config_File(issue_path);
    DEV_I2C_Init(0x68);
    return 0;
}

int DEV_ModuleInit(void)
{
    return DEV_ModuleInit_Files(DEV_Cpuinfo_Path(), DEV_Issue_Path());
}

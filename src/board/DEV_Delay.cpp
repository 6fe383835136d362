/* Timing and exit: delays on lgpio's sleep, and the exit that SIGINT or a failed output asks for. */
#include "DEV_Config.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>

#include <lgpio.h>

#include "DEV_Output.h"

volatile sig_atomic_t DEV_Exit_Requested;
volatile sig_atomic_t DEV_Exit_At_Once;
sigjmp_buf DEV_Exit_Jump;

void DEV_Exit_If_Requested(void)
{
    if (DEV_Output_Failed)
        exit(1);
    if (!DEV_Exit_Requested)
        return;
    /* No second SIGINT cuts the exit short. */
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, NULL);
    /* Standard output writes nothing but single attempts from here on, so a reader that has
     * stopped cannot hold the exit up. */
    puts("\r\nHandler:exit\r");
    fflush(stdout);
    DEV_ModuleExit();
    exit(0);
}

void DEV_Exit_On_Signal(void)
{
    pid_t process = getpid();
    /* The main thread's id is the process id. */
    if ((pid_t)syscall(SYS_gettid) != process) {
        syscall(SYS_tgkill, process, process, SIGINT);
        return;
    }
    if (DEV_Exit_At_Once) {
        DEV_Exit_At_Once = 0;
        siglongjmp(DEV_Exit_Jump, 1);
    }
}

void DEV_ModuleExit(void)
{
}

void DEV_Delay_ms(uint32_t milliseconds)
{
    if (sigsetjmp(DEV_Exit_Jump, 0) == 0) {
        /* Marked before the last look at the request, so that a SIGINT between the two still
         * leaves the sleep at once. */
        DEV_Exit_At_Once = 1;
        if (!DEV_Exit_Requested && !DEV_Output_Failed)
            lguSleep(milliseconds / 1000.0);
    }
    DEV_Exit_At_Once = 0;
    DEV_Exit_If_Requested();
}

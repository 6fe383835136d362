/* Timing and exit: delays on lgpio's sleep, and the exit that SIGINT asks for. */
#include "DEV_Config.h"

#include <cstdio>
#include <cstdlib>

#include <lgpio.h>

volatile sig_atomic_t DEV_Exit_Requested;

void DEV_Exit_If_Requested(void)
{
    if (!DEV_Exit_Requested)
        return;
    puts("\r\nHandler:exit\r");
    DEV_ModuleExit();
    exit(0);
}

void DEV_ModuleExit(void)
{
}

void DEV_Delay_ms(uint32_t milliseconds)
{
    lguSleep(milliseconds / 1000.0);
    DEV_Exit_If_Requested();
}

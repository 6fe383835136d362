/* The files of the system the monitor runs on. */
#include "DEV_Host_Files.h"

const char *DEV_Issue_Path(void)
{
    return "/etc/issue";
}

const char *DEV_Cpuinfo_Path(void)
{
    return "/proc/cpuinfo";
}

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

const char *DEV_Thermal_Zone_Path(void)
{
    return "/sys/class/thermal/thermal_zone0/temp";
}

/* The host's files that bring-up reads, chosen at link time as lgpio is: the real program reads
 * the system's own, the simulated board serves files of its own. */
#ifndef DEV_HOST_FILES_H
#define DEV_HOST_FILES_H

/* The operating-system issue file, whose first word bring-up checks. */
const char *DEV_Issue_Path(void);
/* The processor information, which names the board model. */
const char *DEV_Cpuinfo_Path(void);
/* The processor's thermal zone, in millidegrees Celsius. Asked for at each read: the simulated
 * board makes the file's value then. */
const char *DEV_Thermal_Zone_Path(void);

#endif

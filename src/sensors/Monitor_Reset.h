/* The monitor's process-wide state, all of it, back to its start. */
#ifndef MONITOR_RESET_H
#define MONITOR_RESET_H

/* The kept I2C handles closed and forgotten, the averaging rings and the quaternion cleared, and
 * every driver global at its start value: what a process that installs a new board (a test, a
 * fuzz input) calls first. The monitor itself never needs it. */
void Monitor_Reset_State(void);

#endif

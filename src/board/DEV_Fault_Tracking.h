/* The board's chips as the I2C access unit sees them: each device's failed opens and transfers,
 * told once per change of state on stderr, with a reminder at most once a minute while a device
 * keeps failing. stdout is never touched. */
#ifndef DEV_FAULT_TRACKING_H
#define DEV_FAULT_TRACKING_H

#include <cstdint>

#include "DEV_Chips.h"

/* Board time between two reminders for a device that keeps failing, and the time a failing device
 * must go without a failure to count as answering again: a device that fails now and then is told
 * once, with reminders, rather than at every other cycle. */
#define DEV_FAULT_REMINDER_NS 60000000000ULL
#define DEV_FAULT_RECOVERY_NS 60000000000ULL

/* The outcome of lgI2cOpen for an address; errno is read on a failure (ENOENT: no bus device,
 * EACCES: no permission). */
void DEV_Fault_Open_Result(uint8_t address, int32_t result);
/* The outcome of one transfer on an address: `operation` says what it was ("read", "write"...),
 * `reg` the register or command byte it began with, or -1. */
void DEV_Fault_Transfer_Result(uint8_t address, const char *operation, int reg, int32_t result);
/* The AK09916's outcome as the motion driver sees it through the auxiliary master: `problem` is
 * what went wrong, or NULL when it answered. */
void DEV_Fault_Aux_Result(const char *problem);
/* A GPIO chip that bring-up could not open; errno is read as for I2C. */
void DEV_Fault_Gpiochip_Open_Failed(int chip, int32_t result);

/* The end of the sensor set-up: one line naming the chips that answered and those that did not. */
void DEV_Fault_Setup_End(void);
/* The end of a report cycle: recoveries and reminders. */
void DEV_Fault_Cycle_End(void);
/* Whether the chip failed in the period (set-up or report cycle) that ended last. */
bool DEV_Fault_Failed_Last_Period(DEV_Chip chip);
/* Whether the chip has failed so far in the period under way. */
bool DEV_Fault_Failed_In_Period(DEV_Chip chip);

/* Every device back to answering, nothing told yet */
void DEV_Fault_Reset_State(void);

#endif

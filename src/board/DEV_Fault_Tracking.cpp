/* Fault tracking per device: the state each chip is in, what was told about it and when. */
#include "DEV_Fault_Tracking.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <lgpio.h>

typedef struct {
    bool failing;           /* as told on stderr */
    bool failed_in_period;  /* a failure since the last period ended */
    bool answered_in_period;
    bool failed_last_period;
    uint64_t failed_at_ns;  /* board time of its latest failure */
    uint64_t told_at_ns;    /* board time of the last line about it */
    char last_problem[96];
} DEV_Chip_State;

static DEV_Chip_State DEV_Chip_States[DEV_CHIP_COUNT];
static bool DEV_Bus_Problem_Told;

/* A chip on bus 1 by its address; one behind the auxiliary master is never addressed there. */
static int DEV_Chip_At(uint8_t address)
{
    for (const DEV_Chip_Info &chip : DEV_CHIPS)
        if (chip.bus == DEV_BUS_I2C1 && chip.address == address)
            return chip.id;
    return -1;
}

static void DEV_Fault_Failure(DEV_Chip chip, const char *problem)
{
    DEV_Chip_State *state = &DEV_Chip_States[chip];
    state->failed_in_period = true;
    snprintf(state->last_problem, sizeof state->last_problem, "%s", problem);
    uint64_t now = lguTimestamp();
    state->failed_at_ns = now;
    if (!state->failing) {
        state->failing = true;
        state->told_at_ns = now;
        fprintf(stderr, "%s: %s (0x%02x) failing: %s\n", program_invocation_short_name,
                DEV_CHIPS[chip].name, DEV_CHIPS[chip].address, problem);
    } else if (now - state->told_at_ns >= DEV_FAULT_REMINDER_NS) {
        state->told_at_ns = now;
        fprintf(stderr, "%s: %s (0x%02x) still failing: %s\n", program_invocation_short_name,
                DEV_CHIPS[chip].name, DEV_CHIPS[chip].address, problem);
    }
}

static void DEV_Fault_Success(DEV_Chip chip)
{
    DEV_Chip_States[chip].answered_in_period = true;
}

/* The fix for a missing or forbidden device file, once per process until an open succeeds. */
static void DEV_Fault_Device_File(const char *path, bool bus, int error)
{
    if (DEV_Bus_Problem_Told)
        return;
    if (error == ENOENT && bus) {
        fprintf(stderr,
                "%s: %s is missing: enable I2C (raspi-config \xE2\x86\x92 Interface Options)"
                " and load i2c-dev\n",
                program_invocation_short_name, path);
    } else if (error == ENOENT) {
        fprintf(stderr,
                "%s: %s is missing: the kernel offers no GPIO character device for"
                " the header\n",
                program_invocation_short_name, path);
    } else if (error == EACCES || error == EPERM) {
        fprintf(stderr, "%s: %s: permission denied: add the user to the i2c/gpio groups\n",
                program_invocation_short_name, path);
    } else {
        return;
    }
    DEV_Bus_Problem_Told = true;
}

void DEV_Fault_Open_Result(uint8_t address, int32_t result)
{
    int error = errno;
    int chip = DEV_Chip_At(address);
    if (result >= 0) {
        DEV_Bus_Problem_Told = false;
        return;
    }
    DEV_Fault_Device_File("/dev/i2c-1", true, error);
    if (chip < 0)
        return;
    char problem[96];
    snprintf(problem, sizeof problem, "open of /dev/i2c-1: %s", lguErrorText(result));
    DEV_Fault_Failure((DEV_Chip)chip, problem);
}

void DEV_Fault_Transfer_Result(uint8_t address, const char *operation, int reg, int32_t result)
{
    int chip = DEV_Chip_At(address);
    if (chip < 0)
        return;
    if (result >= 0) {
        DEV_Fault_Success((DEV_Chip)chip);
        return;
    }
    char problem[96];
    if (reg >= 0)
        snprintf(problem, sizeof problem, "%s at 0x%02x: %s", operation, reg, lguErrorText(result));
    else
        snprintf(problem, sizeof problem, "%s: %s", operation, lguErrorText(result));
    DEV_Fault_Failure((DEV_Chip)chip, problem);
}

void DEV_Fault_Aux_Result(const char *problem)
{
    /* Through a master that does not answer, whatever the driver read is no answer of the
     * AK09916's (a failed read's code can look like DRDY). */
    if (!problem && DEV_Chip_States[DEV_CHIP_ICM20948].failed_in_period)
        problem = "the ICM-20948 does not answer";
    if (problem)
        DEV_Fault_Failure(DEV_CHIP_AK09916, problem);
    else
        DEV_Fault_Success(DEV_CHIP_AK09916);
}

void DEV_Fault_Gpiochip_Open_Failed(int chip, int32_t result)
{
    int error = errno;
    char path[32];
    snprintf(path, sizeof path, "/dev/gpiochip%d", chip);
    (void)result;
    DEV_Fault_Device_File(path, false, error);
}

/* Closes a period: a failing chip that answered in it, and has not failed for a while, recovers. */
static void DEV_Fault_Period_End(bool report_cycle)
{
    uint64_t now = lguTimestamp();
    for (int chip = 0; chip < DEV_CHIP_COUNT; chip++) {
        DEV_Chip_State *state = &DEV_Chip_States[chip];
        if (report_cycle && state->failing && !state->failed_in_period &&
            state->answered_in_period && now - state->failed_at_ns >= DEV_FAULT_RECOVERY_NS) {
            state->failing = false;
            state->told_at_ns = now;
            fprintf(stderr, "%s: %s (0x%02x) answering again\n", program_invocation_short_name,
                    DEV_CHIPS[chip].name, DEV_CHIPS[chip].address);
        }
        state->failed_last_period = state->failed_in_period;
        state->failed_in_period = false;
        state->answered_in_period = false;
    }
}

void DEV_Fault_Setup_End(void)
{
    char answering[128] = "", silent[128] = "";
    for (int chip = 0; chip < DEV_CHIP_COUNT; chip++) {
        DEV_Chip_State *state = &DEV_Chip_States[chip];
        /* The AK09916 answers when the motion driver read its identity through the master. */
        bool answered = state->answered_in_period;
        char *list = answered ? answering : silent;
        if (list[0])
            strcat(list, " ");
        strcat(list, DEV_CHIPS[chip].name);
    }
    if (!silent[0])
        fprintf(stderr, "%s: sensors answering: %s\n", program_invocation_short_name, answering);
    else
        fprintf(stderr, "%s: sensors answering: %s; silent: %s\n", program_invocation_short_name,
                answering[0] ? answering : "none", silent);
    DEV_Fault_Period_End(false);
}

void DEV_Fault_Cycle_End(void)
{
    DEV_Fault_Period_End(true);
}

bool DEV_Fault_Failed_Last_Period(DEV_Chip chip)
{
    return DEV_Chip_States[chip].failed_last_period;
}

bool DEV_Fault_Failed_In_Period(DEV_Chip chip)
{
    return DEV_Chip_States[chip].failed_in_period;
}

void DEV_Fault_Reset_State(void)
{
    memset(DEV_Chip_States, 0, sizeof DEV_Chip_States);
    DEV_Bus_Problem_Told = false;
}

/* Each chip's driver entry points for the set-up, the rest and the reset, by the board's chip table:
 * the sequences run over these rows instead of naming the drivers one by one. */
#ifndef SENSOR_PARTS_H
#define SENSOR_PARTS_H

#include "DEV_Chips.h"

typedef struct {
    DEV_Chip chip;
    /* Sets the chip up; whether it now is (the motion sensor only when it was found). NULL: set
     * up by another chip's (the AK09916 by the ICM-20948's). */
    bool (*set_up)(void);
    /* NULL: nothing of its own to put at rest */
    void (*rest)(void);
    /* Its driver's process-wide state back to its start values */
    void (*reset_state)(void);
} Sensor_Part;

/* In set-up order (the board table's), one row per chip. */
extern const Sensor_Part SENSOR_PARTS[DEV_CHIP_COUNT];

/* Every chip once, in the order the board is put at rest: the SGP40, the TSL2591, the LTR390, then
 * the motion sensor with the magnetometer behind it. */
extern const DEV_Chip SENSOR_REST_ORDER[DEV_CHIP_COUNT];

#endif

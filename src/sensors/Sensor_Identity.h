/* Each chip's identity, read from its identity register or command: what the publisher checks at
 * set-up before it trusts a chip's values. */
#ifndef SENSOR_IDENTITY_H
#define SENSOR_IDENTITY_H

#include "DEV_Chips.h"

typedef enum {
    SENSOR_IDENTITY_RIGHT,    /* the chip the board is built with */
    SENSOR_IDENTITY_SILENT,   /* no answer */
    SENSOR_IDENTITY_STUCK,    /* the answer's bytes all 0x00 or all 0xFF */
    SENSOR_IDENTITY_GARBLED,  /* an SGP40 answer whose CRC does not match */
    SENSOR_IDENTITY_OTHER,    /* a well-formed answer of another part */
} Sensor_Identity;

/* Reads the chip's identity now: BME280 chip_id (0xD0) 0x60, TSL2591 ID (0x12) 0x50, LTR390
 * PART_ID (0x06) part number 0xB, SGP40 feature set 0x3220 and a serial number whose CRCs match
 * (when the chip answers that command),
 * ICM-20948 WHO_AM_I 0xEA (bank 0, as the set-up leaves it), AK09916 WIA1 0x48 and WIA2 0x09
 * through the auxiliary master. A read that fails is tried twice more. */
Sensor_Identity Sensor_Identity_Of(DEV_Chip chip);

#endif

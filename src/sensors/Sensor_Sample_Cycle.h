/* The publisher's report cycle: the same chips in the same order as the console's, each sample read
 * whole as its datasheet says (one burst per sample, the AK09916 read on to ST2, every SGP40
 * answer's CRC checked), with the bytes each chip answered for the checks that judge them. */
#ifndef SENSOR_SAMPLE_CYCLE_H
#define SENSOR_SAMPLE_CYCLE_H

#include <cstdint>

#include "DEV_Chips.h"
#include "Sensor_Cycle.h"

/* The most bytes one sample takes: the ICM-20948's accelerometer and gyroscope. */
#define SENSOR_SAMPLE_MAX_BYTES 12

/* One chip's sample as read. */
typedef struct {
    bool read;   /* every transfer went through and every CRC matched */
    uint8_t bytes;
    uint8_t data[SENSOR_SAMPLE_MAX_BYTES]; /* the data registers (the SGP40's answer) as read */
} Sensor_Sample;

typedef struct {
    Sensor_Sample samples[DEV_CHIP_COUNT];
    Sensor_Readings values; /* meaningful for the chips whose sample was read */
    bool lux_saturated;     /* a TSL2591 channel saturated: no lux, the gain stepped down */
    bool magn_overflow;     /* the AK09916's ST2 says HOFL: the field exceeded its range */
} Sensor_Sample_Readings;

/* One cycle, then the fault tracking's end of cycle. The SGP40 measures with the words
 * `compensation` gives, as in Sensor_Cycle. */
void Sensor_Sample_Cycle(Sensor_Sample_Readings *readings, Sensor_SGP40_Compensation compensation);

#endif

/* The sensor set-up and one report cycle, in the fixed order both front ends share: the console
 * monitor prints each cycle's readings, the publisher turns them into a record. */
#ifndef SENSOR_CYCLE_H
#define SENSOR_CYCLE_H

#include <cstdint>

#include "DEV_Chips.h"
#include "ICM20948.h"
#include "SGP40.h"

/* What one cycle read, in the drivers' own units. */
typedef struct {
    double pressure_hpa;
    double temperature_c;
    double humidity_pct;
    uint16_t lux;
    int32_t uv;
    uint16_t gas;
    ImuAngles angles;
    ImuAxes gyro;  /* less the gyroscope offset */
    ImuAxes accel;
    ImuAxes magn;  /* Y and Z negated */
} Sensor_Readings;

/* BME280, TSL2591, LTR390, SGP40, then the motion sensor; the board layer's fault tracking closes
 * the set-up with its summary of which chips answered. */
void Sensor_Setup(void);
/* The SGP40's measure-command words for a cycle, asked for once the cycle has read the BME280. */
typedef SGP40_Compensation (*Sensor_SGP40_Compensation)(void);

/* One reading of every sensor in the same order, then the fault tracking's end of cycle. The
 * SGP40 measures with the words `compensation` gives: SGP40_Default_Compensation for fixed words,
 * Sensor_Compensation_From_BME280 for the air the BME280 has just measured. */
void Sensor_Cycle(Sensor_Readings *readings, Sensor_SGP40_Compensation compensation);
/* The words for this cycle's BME280 humidity and temperature, or the default words when the
 * BME280 failed in this cycle (its values are then not the air's). */
SGP40_Compensation Sensor_Compensation_From_BME280(void);
/* The chip's set-up once more, for a chip that answers again after it could not be set up: the
 * AK09916's measurement mode through the ICM-20948's master. */
void Sensor_Set_Up_Again(DEV_Chip chip);
/* Each chip that was set up, put at rest by its own driver, then every I2C handle closed. */
void Sensor_Rest(void);

/* The chips whose set-up has run, so that putting the board at rest touches no other: the
 * ICM-20948 and the AK09916 behind it once the motion sensor was found and set up. */
extern bool Sensor_Set_Up[DEV_CHIP_COUNT];
extern MotionSensorType Sensor_Motion_Type;
/* Sensor_Set_Up and Sensor_Motion_Type back to their start values */
void Sensor_Cycle_Reset_State(void);

#endif

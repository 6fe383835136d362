/* One reset over every unit that keeps state for the process. */
#include "Monitor_Reset.h"

#include "BME280.h"
#include "DEV_Config.h"
#include "ICM20948.h"
#include "LTR390.h"
#include "SGP40.h"
#include "Sensor_Cycle.h"
#include "TSL2591.h"

void Monitor_Reset_State(void)
{
    DEV_Reset_State();
    BME280_Reset_State();
    TSL2591_Reset_State();
    LTR390_Reset_State();
    SGP40_Reset_State();
    icm20948ResetSampling();
    icm20948ResetMagnetometer();
    imuFilterReset();
    Sensor_Cycle_Reset_State();
}

/* The drivers' set-up, rest and reset entry points, one row per chip of the board. */
#include "Sensor_Parts.h"

#include "BME280.h"
#include "ICM20948.h"
#include "LTR390.h"
#include "SGP40.h"
#include "Sensor_Cycle.h"
#include "TSL2591.h"

static bool Sensor_BME280_Set_Up(void)
{
    BME280_Init();
    return true;
}

static bool Sensor_TSL2591_Set_Up(void)
{
    TSL2591_Init();
    return true;
}

static bool Sensor_LTR390_Set_Up(void)
{
    LTR390_init();
    return true;
}

static bool Sensor_SGP40_Set_Up(void)
{
    SGP40_init();
    return true;
}

/* Set up only when the identity check found it, and the AK09916 behind it with it. */
static bool Sensor_Motion_Set_Up(void)
{
    imuInit(&Sensor_Motion_Type);
    return Sensor_Motion_Type == Icm20948;
}

static void Sensor_Motion_Reset_State(void)
{
    icm20948ResetSampling();
    imuFilterReset();
}

constexpr Sensor_Part SENSOR_PARTS[DEV_CHIP_COUNT] = {
    {DEV_CHIP_BME280, Sensor_BME280_Set_Up, nullptr, BME280_Reset_State},
    {DEV_CHIP_TSL2591, Sensor_TSL2591_Set_Up, TSL2591_rest, TSL2591_Reset_State},
    {DEV_CHIP_LTR390, Sensor_LTR390_Set_Up, LTR390_rest, LTR390_Reset_State},
    {DEV_CHIP_SGP40, Sensor_SGP40_Set_Up, SGP40_rest, SGP40_Reset_State},
    {DEV_CHIP_ICM20948, Sensor_Motion_Set_Up, icm20948Rest, Sensor_Motion_Reset_State},
    /* Reached through the ICM-20948's master: set up and put at rest with it. */
    {DEV_CHIP_AK09916, nullptr, nullptr, icm20948ResetMagnetometer},
};

const DEV_Chip SENSOR_REST_ORDER[DEV_CHIP_COUNT] = {
    DEV_CHIP_SGP40,    DEV_CHIP_TSL2591, DEV_CHIP_LTR390,
    DEV_CHIP_ICM20948, DEV_CHIP_BME280,  DEV_CHIP_AK09916,
};

static constexpr bool Sensor_Parts_In_Chip_Order(void)
{
    for (int chip = 0; chip < DEV_CHIP_COUNT; chip++)
        if (SENSOR_PARTS[chip].chip != chip)
            return false;
    return true;
}
static_assert(Sensor_Parts_In_Chip_Order(), "one row per chip, in the board table's order");

/* The set-up sequence, the report cycle and the board at rest, over the drivers' entry points. */
#include "Sensor_Cycle.h"

#include "BME280.h"
#include "DEV_Config.h"
#include "DEV_Fault_Tracking.h"
#include "LTR390.h"
#include "SGP40.h"
#include "Sensor_Parts.h"
#include "TSL2591.h"

// Runs the sensor board through its life: set-up, repeated report cycles, repair of a single chip,
// and rest. Set-up and rest walk the SENSOR_PARTS table, and Sensor_Set_Up carries each result
// from one to the other. The table is also indexed by chip, so its entries must stand in DEV_Chip
// order.
bool Sensor_Set_Up[DEV_CHIP_COUNT];
MotionSensorType Sensor_Motion_Type;

void Sensor_Setup(void)
{
    for (const Sensor_Part &part : SENSOR_PARTS)
        if (part.set_up)
            Sensor_Set_Up[part.chip] = part.set_up();
    // The magnetometer sits behind the ICM-20948, so it shares that chip's result.
    Sensor_Set_Up[DEV_CHIP_AK09916] = Sensor_Set_Up[DEV_CHIP_ICM20948];
    DEV_Fault_Setup_End();
}

void Sensor_Cycle(Sensor_Readings *readings, Sensor_SGP40_Compensation compensation)
{
    BME280_value();
    readings->pressure_hpa = pres_raw[0];
    readings->temperature_c = pres_raw[1];
    readings->humidity_pct = pres_raw[2];
    readings->lux = TSL2591_Read_Lux();
    UVS_value();
    readings->uv = uv;
    // Asked for only after BME280_value, so that the callback can use this cycle's humidity and
    // temperature.
    const SGP40_Compensation words = compensation();
    SGP40_value_with(&words);
    readings->gas = gas;
    imuDataGet(&readings->angles, &readings->gyro, &readings->accel, &readings->magn);
    DEV_Fault_Cycle_End();
}

void Sensor_Set_Up_Again(DEV_Chip chip)
{
    if (chip == DEV_CHIP_AK09916) {
        DEV_I2C_Set_SlaveAddress(ICM20948_ADDRESS);
        ak09916SetUp();
    } else if (SENSOR_PARTS[chip].set_up) {
        Sensor_Set_Up[chip] = SENSOR_PARTS[chip].set_up();
    }
}

SGP40_Compensation Sensor_Compensation_From_BME280(void)
{
    return SGP40_Compensation_From_BME280(!DEV_Fault_Failed_In_Period(DEV_CHIP_BME280));
}

void Sensor_Rest(void)
{
    for (DEV_Chip chip : SENSOR_REST_ORDER)
        if (Sensor_Set_Up[chip] && SENSOR_PARTS[chip].rest)
            SENSOR_PARTS[chip].rest();
    // Comes last because the rest calls still need the bus.
    DEV_I2C_Close_All();
}

void Sensor_Cycle_Reset_State(void)
{
    for (bool &set_up : Sensor_Set_Up)
        set_up = false;
    Sensor_Motion_Type = None;
}

/* The set-up sequence, the report cycle and the board at rest, over the drivers' entry points. */
#include "Sensor_Cycle.h"

#include "BME280.h"
#include "DEV_Config.h"
#include "DEV_Fault_Tracking.h"
#include "LTR390.h"
#include "SGP40.h"
#include "TSL2591.h"

Sensor_Setup_Done Sensor_Setup_State;
MotionSensorType Sensor_Motion_Type;

void Sensor_Setup(void)
{
    BME280_Init();
    Sensor_Setup_State.bme280 = true;
    TSL2591_Init();
    Sensor_Setup_State.tsl2591 = true;
    LTR390_init();
    Sensor_Setup_State.ltr390 = true;
    SGP40_init();
    Sensor_Setup_State.sgp40 = true;
    imuInit(&Sensor_Motion_Type);
    Sensor_Setup_State.icm20948 = Sensor_Motion_Type == Icm20948;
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
    const SGP40_Compensation words = compensation();
    SGP40_value_with(&words);
    readings->gas = gas;
    imuDataGet(&readings->angles, &readings->gyro, &readings->accel, &readings->magn);
    DEV_Fault_Cycle_End();
}

SGP40_Compensation Sensor_Compensation_From_BME280(void)
{
    return SGP40_Compensation_From_BME280(!DEV_Fault_Failed_In_Period(DEV_CHIP_BME280));
}

void Sensor_Rest(void)
{
    if (Sensor_Setup_State.sgp40)
        SGP40_rest();
    if (Sensor_Setup_State.tsl2591)
        TSL2591_rest();
    if (Sensor_Setup_State.ltr390)
        LTR390_rest();
    if (Sensor_Setup_State.icm20948)
        icm20948Rest();
    DEV_I2C_Close_All();
}

void Sensor_Cycle_Reset_State(void)
{
    Sensor_Setup_State = Sensor_Setup_Done{};
    Sensor_Motion_Type = None;
}

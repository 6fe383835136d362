/* The publisher's cycle over the drivers' whole-sample reads. */
#include "Sensor_Sample_Cycle.h"

#include <cstring>

#include "BME280.h"
#include "BME280_Compensation.h"
#include "DEV_Fault_Tracking.h"
#include "ICM20948.h"
#include "LTR390.h"
#include "SGP40.h"
#include "TSL2591.h"

// Fills one record per report cycle: a chip's raw bytes and whether they came whole go into
// samples, the converted figures into values. Sensor_Sample_Cycle reads the four environmental
// chips, then hands over to Sensor_Motion_Samples, where the AK09916 depends on the ICM-20948. A
// chip's values count only when its read flag is set.
static void Sensor_Motion_Samples(Sensor_Sample_Readings *readings)
{
    Sensor_Sample *icm = &readings->samples[DEV_CHIP_ICM20948];
    Sensor_Sample *ak = &readings->samples[DEV_CHIP_AK09916];
    int16_t accel[3], gyro[3];
    icm->bytes = ICM20948_DATA_BYTES;
    icm->read = icm20948ReadSample(icm->data, accel, gyro);
    /* Through the ICM-20948's master: nothing to ask when the ICM-20948 does not answer. */
    static int16_t magn[3];
    // Counts the three axes alone; data[7], tested for HOFL below, lies beyond it.
    ak->bytes = 6;
    ak->read = icm->read && icm20948MagReadSample(ak->data, magn);
    readings->magn_overflow = ak->read && (ak->data[7] & AK09916_HOFL);
    // Runs even when the AK09916 read failed: magn is static, so it holds zeros before its first
    // sample.
    if (icm->read)
        imuDataFrom(gyro, accel, magn, &readings->values.angles, &readings->values.gyro,
                    &readings->values.accel, &readings->values.magn);
}

void Sensor_Sample_Cycle(Sensor_Sample_Readings *readings, Sensor_SGP40_Compensation compensation)
{
    memset(readings->samples, 0, sizeof readings->samples);
    Sensor_Readings *values = &readings->values;
    Sensor_Sample *sample = &readings->samples[DEV_CHIP_BME280];
    sample->bytes = BME280_FRAME_BYTES;
    sample->read = BME280_Read_Sample(sample->data);
    values->pressure_hpa = pres_raw[0];
    values->temperature_c = pres_raw[1];
    values->humidity_pct = pres_raw[2];

    sample = &readings->samples[DEV_CHIP_TSL2591];
    sample->bytes = 4;
    readings->lux_saturated = false;
    // A saturated sample counts as read but leaves lux unwritten, so lux_saturated must be checked
    // as well.
    sample->read = TSL2591_Read_Lux_Sample(sample->data, &values->lux, &readings->lux_saturated);

    sample = &readings->samples[DEV_CHIP_LTR390];
    sample->bytes = LTR390_UVS_DATA_BYTES;
    sample->read = LTR390_Read_UVS_Sample(sample->data, &values->uv);

    sample = &readings->samples[DEV_CHIP_SGP40];
    sample->bytes = SGP40_ANSWER_BYTES;
    // Must follow the BME280 read, whose values the compensation may use.
    const SGP40_Compensation words = compensation();
    sample->read = SGP40_Measure_Answer(&words, sample->data) == SGP40_ANSWER_BYTES &&
                   SGP40_Word_Checks(sample->data);
    values->gas = SGP40_Answer_Word(sample->data);

    Sensor_Motion_Samples(readings);
    DEV_Fault_Cycle_End();
}

/* BME280 decoding and compensation as functions of bytes and trimming: no bus, no globals. */
#ifndef BME280_COMPENSATION_H
#define BME280_COMPENSATION_H

#include <cstdint>

/* The burst 0xF7 to 0xFE: press_msb, press_lsb, press_xlsb, temp_msb, temp_lsb, temp_xlsb,
 * hum_msb, hum_lsb */
#define BME280_FRAME_BYTES 8
/* The trimming bytes in read order: 0x88 to 0x9F, 0xA1, then 0xE1 to 0xE7 */
#define BME280_CALIB_BYTES 32

/* Raw ADC values: pressure and temperature 20-bit, humidity 16-bit */
typedef struct {
    int32_t pressure;
    int32_t temperature;
    int32_t humidity;
} BME280_Raw;

/* dig_T1..dig_T3, dig_P1..dig_P9 and dig_H1..dig_H6 with their signs applied */
typedef struct {
    int32_t T[3];
    int32_t P[9];
    int32_t H[6];
} BME280_Calibration;

BME280_Raw BME280_Parse_Frame(const uint8_t frame[BME280_FRAME_BYTES]);
BME280_Calibration BME280_Parse_Calibration(const uint8_t calib[BME280_CALIB_BYTES]);

/* Degrees Celsius; stores the fine temperature that pressure and humidity take. */
double BME280_Compensate_Temperature(const BME280_Raw *raw, const BME280_Calibration *calib,
                                     int32_t *t_fine);
/* hPa; 0 when dig_P1 makes the divisor zero. */
double BME280_Compensate_Pressure(const BME280_Raw *raw, const BME280_Calibration *calib,
                                  int32_t t_fine);
/* %RH, clamped to 0..100; 0 at the reference fine temperature 76800. */
double BME280_Compensate_Humidity(const BME280_Raw *raw, const BME280_Calibration *calib,
                                  int32_t t_fine);

#endif

/* BME280 pressure, temperature and humidity sensor at 0x76. */
#ifndef BME280_H
#define BME280_H

#include <cstdint>

#define BME280_ADDRESS 0x76

/* Registers (datasheet names) */
#define BME280_CALIB00 0x88    /* dig_T1 .. dig_P9, 0x88 to 0x9F */
#define BME280_CALIB_H1 0xA1   /* dig_H1 */
#define BME280_CALIB_H2 0xE1   /* dig_H2 .. dig_H6, 0xE1 to 0xE7 */
#define BME280_CTRL_HUM 0xF2
#define BME280_CTRL_MEAS 0xF4
#define BME280_CONFIG 0xF5
#define BME280_PRESS_MSB 0xF7  /* press, temp and hum data, 0xF7 to 0xFE */
#define BME280_ID 0xD0
#define BME280_CHIP_ID 0x60

/* pressure in hPa, temperature in degrees Celsius, relative humidity in % */
extern double pres_raw[3];
extern int32_t t_fine;
extern int32_t digT[3];
extern int32_t digP[9];
extern int32_t digH[6];

void BME280_Init(void);
void BME280_value(void);
/* One sample in one burst from press_msb (the chip's shadowing keeps a burst whole): the frame as
 * read into `frame` and pres_raw compensated from it. False, pres_raw untouched, when the read
 * fails. */
bool BME280_Read_Sample(uint8_t frame[8]);
/* The trimming in two bursts, 0x88 to 0xA1 and 0xE1 to 0xE7, into the dig globals; false, the
 * globals untouched, when a read fails. */
bool BME280_Read_Calibration_Whole(void);
void get_calib_param(void);
uint16_t BME280_ReadByte(uint8_t reg);
void BME280_WriteByte(uint8_t reg, uint8_t value);
void BME280_Write_NByte(uint8_t reg, uint8_t value);
double compensate_T(int32_t raw);
double compensate_P(int32_t raw);
double compensate_H(int32_t raw);
/* The globals above back to their start values */
void BME280_Reset_State(void);

#endif

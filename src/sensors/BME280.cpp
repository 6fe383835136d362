/* BME280: set-up in normal mode, trimming parameters, and double-precision compensation. */
#include "BME280.h"

#include "DEV_Config.h"

double pres_raw[3];
int32_t t_fine;
int32_t digT[3];
int32_t digP[9];
int32_t digH[6];

/* humidity oversampling x1 */
static const uint8_t CTRL_HUM_VALUE = 0x01;
/* temperature x1, pressure x1, normal mode */
static const uint8_t CTRL_MEAS_VALUE = 0x27;
/* standby 1000 ms, filter off, 3-wire SPI off */
static const uint8_t CONFIG_VALUE = 0xA0;

static const int CALIB_BYTES = 32;

uint16_t BME280_ReadByte(uint8_t reg)
{
    return (uint16_t)I2C_Read_Byte(reg);
}

void BME280_WriteByte(uint8_t reg, uint8_t value)
{
    I2C_Write_Byte(reg, value);
}

void BME280_Write_NByte(uint8_t reg, uint8_t value)
{
    I2C_Write_Byte(reg, value);
}

void BME280_Init(void)
{
    DEV_I2C_Set_SlaveAddress(BME280_ADDRESS);
    BME280_WriteByte(BME280_CTRL_HUM, CTRL_HUM_VALUE);
    BME280_WriteByte(BME280_CTRL_MEAS, CTRL_MEAS_VALUE);
    BME280_WriteByte(BME280_CONFIG, CONFIG_VALUE);
    get_calib_param();
}

static int32_t signed16(int32_t word)
{
    return (word & 0x8000) ? word - 0x10000 : word;
}

/* dig_H4 and dig_H5 are signed 12-bit values: sign in bit 11. */
static int32_t signed12(int32_t value)
{
    return (value & 0x800) ? value - 0x1000 : value;
}

void get_calib_param(void)
{
    uint8_t calib[CALIB_BYTES];
    int position = 0;
    for (uint8_t reg = BME280_CALIB00; reg <= 0x9F; reg++)
        calib[position++] = (uint8_t)BME280_ReadByte(reg);
    calib[position++] = (uint8_t)BME280_ReadByte(BME280_CALIB_H1);
    for (uint8_t reg = BME280_CALIB_H2; reg <= 0xE7; reg++)
        calib[position++] = (uint8_t)BME280_ReadByte(reg);

    for (int k = 0; k < 3; k++)
        digT[k] = calib[2 * k] + 256 * calib[2 * k + 1];
    for (int k = 0; k < 9; k++)
        digP[k] = calib[6 + 2 * k] + 256 * calib[7 + 2 * k];
    digH[0] = calib[24];
    digH[1] = calib[25] + 256 * calib[26];
    digH[2] = calib[27];
    digH[3] = signed12(calib[28] * 16 + (calib[29] & 0x0F));
    digH[4] = signed12(calib[30] * 16 + (calib[29] >> 4));
    digH[5] = (int8_t)calib[31];

    digT[1] = signed16(digT[1]);
    digT[2] = signed16(digT[2]);
    for (int k = 1; k < 9; k++)
        digP[k] = signed16(digP[k]);
    digH[1] = signed16(digH[1]);
}

double compensate_T(int32_t raw)
{
    double a = (raw / 16384.0 - digT[0] / 1024.0) * digT[1];
    double d = raw / 131072.0 - digT[0] / 8192.0;
    double b = (d * d) * digT[2];
    t_fine = (int32_t)(a + b);
    return t_fine / 5120.0;
}

double compensate_P(int32_t raw)
{
    double a = t_fine / 2.0 - 64000.0;
    double b = (((a / 4.0) * (a / 4.0)) / 2048.0) * digP[5];
    b = b + (digP[4] * a) * 2;
    b = b / 4.0 + digP[3] * 65536.0;
    a = ((digP[2] * (((a / 4.0) * (a / 4.0)) / 8192.0)) / 8.0 + (digP[1] * a) / 2.0) / 262144.0;
    a = ((a + 32768.0) * digP[0]) / 32768.0;
    if (a == 0.0)
        return 0.0;
    double p = ((double)(1048576 - raw) - b / 4096.0) * 3125.0;
    p = (p * 2) / a;
    double c = (digP[8] * (((p / 8.0) * (p / 8.0)) / 8192.0)) / 4096.0;
    double e = ((p / 4.0) * digP[7]) / 8192.0;
    p = p + ((c + e) + digP[6]) / 16.0;
    return p / 100.0;
}

double compensate_H(int32_t raw)
{
    double h = t_fine - 76800.0;
    if (h == 0.0)
        return 0.0;
    double x = raw - (digH[3] * 64.0 + (digH[4] / 16384.0) * h);
    double y = (digH[1] / 65536.0) *
               (((digH[5] / 67108864.0) * h) * ((digH[2] / 67108864.0) * h + 1.0) + 1.0);
    h = x * y;
    h = h * (1.0 - (digH[0] * h) / 524288.0);
    if (h > 100.0)
        return 100.0;
    if (h < 0.0)
        return 0.0;
    return h;
}

void BME280_value(void)
{
    DEV_I2C_Set_SlaveAddress(BME280_ADDRESS);
    uint8_t b[8];
    for (int i = 0; i < 8; i++)
        b[i] = (uint8_t)BME280_ReadByte(BME280_PRESS_MSB + i);
    int32_t raw_pressure = b[0] * 4096 + b[1] * 16 + (b[2] >> 4);
    int32_t raw_temperature = b[3] * 4096 + b[4] * 16 + (b[5] >> 4);
    int32_t raw_humidity = b[6] * 256 + b[7];
    pres_raw[1] = compensate_T(raw_temperature);
    pres_raw[0] = compensate_P(raw_pressure);
    pres_raw[2] = compensate_H(raw_humidity);
}

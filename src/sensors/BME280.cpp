/* BME280: set-up in normal mode, the trimming and burst read-outs, and the fixed entry points over
 * the compensation. */
#include "BME280.h"

#include <cstring>

#include "BME280_Compensation.h"
#include "DEV_Config.h"

// Reads the BME280 over I2C and turns its counts into physical values. Trimming bytes are parsed
// into the dig globals, and each sample's raw counts are compensated with whatever those globals
// hold, ending in pres_raw. Trimming must therefore be loaded before a sample is taken:
// BME280_Init does it register by register, BME280_Read_Calibration_Whole in two bursts. Within a
// sample, temperature comes first because it writes the t_fine that pressure and humidity read.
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

uint16_t BME280_ReadByte(uint8_t reg)
{
    return I2C_Result_Byte(I2C_Read_Byte(reg));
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
    // The chip applies a new humidity oversampling only after a write to ctrl_meas, so this write
    // has to come before the next one.
    BME280_WriteByte(BME280_CTRL_HUM, CTRL_HUM_VALUE);
    BME280_WriteByte(BME280_CTRL_MEAS, CTRL_MEAS_VALUE);
    BME280_WriteByte(BME280_CONFIG, CONFIG_VALUE);
    get_calib_param();
}

/* The trimming as the globals hold it, so that the fixed entry points compensate with what was
 * last read or set. */
static BME280_Calibration BME280_Global_Calibration(void)
{
    BME280_Calibration c;
    for (int k = 0; k < 3; k++)
        c.T[k] = digT[k];
    for (int k = 0; k < 9; k++)
        c.P[k] = digP[k];
    for (int k = 0; k < 6; k++)
        c.H[k] = digH[k];
    return c;
}

/* The parsed trimming into the dig globals. */
static void BME280_Store_Calibration(const uint8_t calib[BME280_CALIB_BYTES])
{
    BME280_Calibration c = BME280_Parse_Calibration(calib);
    for (int k = 0; k < 3; k++)
        digT[k] = c.T[k];
    for (int k = 0; k < 9; k++)
        digP[k] = c.P[k];
    for (int k = 0; k < 6; k++)
        digH[k] = c.H[k];
}

bool BME280_Read_Calibration_Whole(void)
{
    /* 0x88 to 0xA1 holds dig_T1..dig_P9, a reserved byte at 0xA0, then dig_H1 */
    uint8_t low[0xA1 - BME280_CALIB00 + 1];
    // Seven bytes, 0xE1 to 0xE7; the low block takes 26, 0x88 to 0xA1.
    uint8_t high[0xE7 - BME280_CALIB_H2 + 1];
    DEV_I2C_Set_SlaveAddress(BME280_ADDRESS);
    // A short read counts as a failure, and nothing is stored until both blocks are complete, so
    // old and new trimming never mix.
    if (I2C_Read_Block(BME280_CALIB00, low, sizeof low) != (int32_t)sizeof low ||
        I2C_Read_Block(BME280_CALIB_H2, high, sizeof high) != (int32_t)sizeof high)
        return false;
    uint8_t calib[BME280_CALIB_BYTES];
    // The first 24 bytes are 0x88 to 0x9F. Index 24 (0xA0) is skipped, index 25 (0xA1) becomes
    // calib[24], and the seven high bytes fill 25 to 31, the order BME280_Parse_Calibration
    // expects.
    memcpy(calib, low, 24);
    calib[24] = low[BME280_CALIB_H1 - BME280_CALIB00];
    memcpy(calib + 25, high, sizeof high);
    BME280_Store_Calibration(calib);
    return true;
}

// Selects no slave address, so the BME280 must already be the selected device, as it is when
// BME280_Init calls this.
void get_calib_param(void)
{
    uint8_t calib[BME280_CALIB_BYTES];
    int position = 0;
    // Fills positions 0 to 23; dig_H1 then takes 24 and the last loop 25 to 31, 32 bytes in all.
    for (uint8_t reg = BME280_CALIB00; reg <= 0x9F; reg++)
        calib[position++] = I2C_Result_Byte(BME280_ReadByte(reg));
    calib[position++] = I2C_Result_Byte(BME280_ReadByte(BME280_CALIB_H1));
    for (uint8_t reg = BME280_CALIB_H2; reg <= 0xE7; reg++)
        calib[position++] = I2C_Result_Byte(BME280_ReadByte(reg));

    BME280_Store_Calibration(calib);
}

// Also updates the global t_fine, so call it before compensate_P and compensate_H for the same
// sample.
double compensate_T(int32_t raw)
{
    BME280_Calibration c = BME280_Global_Calibration();
    BME280_Raw r = {0, raw, 0};
    return BME280_Compensate_Temperature(&r, &c, &t_fine);
}

double compensate_P(int32_t raw)
{
    BME280_Calibration c = BME280_Global_Calibration();
    BME280_Raw r = {raw, 0, 0};
    return BME280_Compensate_Pressure(&r, &c, t_fine);
}

double compensate_H(int32_t raw)
{
    BME280_Calibration c = BME280_Global_Calibration();
    BME280_Raw r = {0, 0, raw};
    return BME280_Compensate_Humidity(&r, &c, t_fine);
}

static void BME280_Compensate_Frame(const uint8_t frame[BME280_FRAME_BYTES])
{
    BME280_Raw raw = BME280_Parse_Frame(frame);
    // Computed in dependency order, not index order: the two calls below use the t_fine this one
    // leaves behind.
    pres_raw[1] = compensate_T(raw.temperature);
    pres_raw[0] = compensate_P(raw.pressure);
    pres_raw[2] = compensate_H(raw.humidity);
}

void BME280_value(void)
{
    DEV_I2C_Set_SlaveAddress(BME280_ADDRESS);
    uint8_t frame[BME280_FRAME_BYTES];
    for (int i = 0; i < BME280_FRAME_BYTES; i++)
        frame[i] = I2C_Result_Byte(BME280_ReadByte(BME280_PRESS_MSB + i));
    BME280_Compensate_Frame(frame);
}

bool BME280_Read_Sample(uint8_t frame[BME280_FRAME_BYTES])
{
    DEV_I2C_Set_SlaveAddress(BME280_ADDRESS);
    if (I2C_Read_Block(BME280_PRESS_MSB, frame, BME280_FRAME_BYTES) != BME280_FRAME_BYTES)
        return false;
    BME280_Compensate_Frame(frame);
    return true;
}

// Clears only memory, not the chip. The trimming has to be read again before the next sample: with
// digP[0] at zero, for one, pressure comes out as 0.
void BME280_Reset_State(void)
{
    for (int k = 0; k < 3; k++)
        pres_raw[k] = 0.0;
    t_fine = 0;
    for (int k = 0; k < 3; k++)
        digT[k] = 0;
    for (int k = 0; k < 9; k++)
        digP[k] = 0;
    for (int k = 0; k < 6; k++)
        digH[k] = 0;
}

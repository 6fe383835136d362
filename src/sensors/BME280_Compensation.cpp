/* BME280 frame and trimming parsing, and the datasheet's double-precision compensation. */
#include "BME280_Compensation.h"

// Decodes BME280 register bytes into trimming words and raw counts, then converts those counts to
// °C, hPa and %RH in double precision. Temperature has to be compensated first, because it
// produces the t_fine that the pressure and humidity formulas take as an argument. Nothing is kept
// between calls, so results depend only on the arguments. The sign helpers turn two's complement
// words held in an int32_t into negative values: 0xFFFF becomes -1.
static int32_t signed16(int32_t word)
{
    return (word & 0x8000) ? word - 0x10000 : word;
}

/* dig_H4 and dig_H5 are signed 12-bit values: sign in bit 11. */
static int32_t signed12(int32_t value)
{
    return (value & 0x800) ? value - 0x1000 : value;
}

BME280_Raw BME280_Parse_Frame(const uint8_t b[BME280_FRAME_BYTES])
{
    BME280_Raw raw;
    // 20 bits, with the last four in the top half of the third byte: 0x50, 0x00, 0x30 give 327680
    // + 0 + 3 = 327683.
    raw.pressure = b[0] * 4096 + b[1] * 16 + (b[2] >> 4);
    raw.temperature = b[3] * 4096 + b[4] * 16 + (b[5] >> 4);
    raw.humidity = b[6] * 256 + b[7];
    return raw;
}

BME280_Calibration BME280_Parse_Calibration(const uint8_t calib[BME280_CALIB_BYTES])
{
    BME280_Calibration c;
    for (int k = 0; k < 3; k++)
        c.T[k] = calib[2 * k] + 256 * calib[2 * k + 1];
    for (int k = 0; k < 9; k++)
        c.P[k] = calib[6 + 2 * k] + 256 * calib[7 + 2 * k];
    c.H[0] = calib[24];
    c.H[1] = signed16(calib[25] + 256 * calib[26]);
    c.H[2] = calib[27];
    // H[3] and H[4] share calib[29], low nibble to the first and high nibble to the second. Bytes
    // 0x14, 0x2B, 0x03 give 320 + 11 = 331 and 48 + 2 = 50.
    c.H[3] = signed12(calib[28] * 16 + (calib[29] & 0x0F));
    c.H[4] = signed12(calib[30] * 16 + (calib[29] >> 4));
    c.H[5] = (int8_t)calib[31];

    // T[0] and P[0] are left out of the sign step because they are unsigned, 0 to 65535.
    c.T[1] = signed16(c.T[1]);
    c.T[2] = signed16(c.T[2]);
    for (int k = 1; k < 9; k++)
        c.P[k] = signed16(c.P[k]);
    return c;
}

double BME280_Compensate_Temperature(const BME280_Raw *raw, const BME280_Calibration *calib,
                                     int32_t *t_fine)
{
    const int32_t *digT = calib->T;
    double a = (raw->temperature / 16384.0 - digT[0] / 1024.0) * digT[1];
    double d = raw->temperature / 131072.0 - digT[0] / 8192.0;
    double b = (d * d) * digT[2];
    *t_fine = (int32_t)(a + b);
    // Uses the truncated t_fine, in steps of 1/5120 °C: 128000 is 25 °C.
    return *t_fine / 5120.0;
}

double BME280_Compensate_Pressure(const BME280_Raw *raw, const BME280_Calibration *calib,
                                  int32_t t_fine)
{
    const int32_t *digP = calib->P;
    double a = t_fine / 2.0 - 64000.0;
    double b = (((a / 4.0) * (a / 4.0)) / 2048.0) * digP[5];
    b = b + (digP[4] * a) * 2;
    b = b / 4.0 + digP[3] * 65536.0;
    a = ((digP[2] * (((a / 4.0) * (a / 4.0)) / 8192.0)) / 8.0 + (digP[1] * a) / 2.0) / 262144.0;
    a = ((a + 32768.0) * digP[0]) / 32768.0;
    // Guards the division by a below; a zero digP[0] ends here.
    if (a == 0.0)
        return 0.0;
    double p = ((double)(1048576 - raw->pressure) - b / 4096.0) * 3125.0;
    p = (p * 2) / a;
    double c = (digP[8] * (((p / 8.0) * (p / 8.0)) / 8192.0)) / 4096.0;
    double e = ((p / 4.0) * digP[7]) / 8192.0;
    p = p + ((c + e) + digP[6]) / 16.0;
    // Pascals to hPa: 101325 becomes 1013.25.
    return p / 100.0;
}

double BME280_Compensate_Humidity(const BME280_Raw *raw, const BME280_Calibration *calib,
                                  int32_t t_fine)
{
    const int32_t *digH = calib->H;
    // 76800 / 5120 is 15, so h starts as the distance from 15 °C and is reused for the humidity
    // itself further down.
    double h = t_fine - 76800.0;
    if (h == 0.0)
        return 0.0;
    double x = raw->humidity - (digH[3] * 64.0 + (digH[4] / 16384.0) * h);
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

/* ICM-20948 motion sensor at 0x68, with the AK09916 magnetometer behind its auxiliary I2C master. */
#ifndef ICM20948_H
#define ICM20948_H

#include <cstdint>

typedef enum : int32_t {
    None = 0,
    Icm20948 = 1,
} MotionSensorType;

/* degrees */
typedef struct {
    float fYaw;
    float fPitch;
    float fRoll;
} ImuAngles;

/* raw counts */
typedef struct {
    int16_t s16X;
    int16_t s16Y;
    int16_t s16Z;
} ImuAxes;

/* One axis of an eight-sample moving average. */
typedef struct {
    uint8_t index;
    int16_t samples[8];
} ImuAvgBuffer;

constexpr uint8_t ICM20948_ADDRESS = 0x68;

/* Every bank: REG_BANK_SEL, bank number in bits 5:4 */
constexpr uint8_t ICM20948_REG_BANK_SEL = 0x7F;
constexpr uint8_t ICM20948_BANK_0 = 0x00;
constexpr uint8_t ICM20948_BANK_2 = 0x20;
constexpr uint8_t ICM20948_BANK_3 = 0x30;

/* Bank 0 */
constexpr uint8_t ICM20948_WHO_AM_I = 0x00;
constexpr uint8_t ICM20948_WHO_AM_I_VALUE = 0xEA;
constexpr uint8_t ICM20948_USER_CTRL = 0x03;
constexpr uint8_t ICM20948_I2C_MST_EN = 0x20;
constexpr uint8_t ICM20948_PWR_MGMT_1 = 0x06;
constexpr uint8_t ICM20948_DEVICE_RESET = 0x80;
constexpr uint8_t ICM20948_WAKE_CLKSEL_1 = 0x01; /* awake, clock source 1 */
constexpr uint8_t ICM20948_SLEEP = 0x40;
constexpr uint8_t ICM20948_ACCEL_XOUT_H = 0x2D;
constexpr uint8_t ICM20948_ACCEL_XOUT_L = 0x2E;
constexpr uint8_t ICM20948_ACCEL_YOUT_H = 0x2F;
constexpr uint8_t ICM20948_ACCEL_YOUT_L = 0x30;
constexpr uint8_t ICM20948_ACCEL_ZOUT_H = 0x31;
constexpr uint8_t ICM20948_ACCEL_ZOUT_L = 0x32;
constexpr uint8_t ICM20948_GYRO_XOUT_H = 0x33;
constexpr uint8_t ICM20948_GYRO_XOUT_L = 0x34;
constexpr uint8_t ICM20948_GYRO_YOUT_H = 0x35;
constexpr uint8_t ICM20948_GYRO_YOUT_L = 0x36;
constexpr uint8_t ICM20948_GYRO_ZOUT_H = 0x37;
constexpr uint8_t ICM20948_GYRO_ZOUT_L = 0x38;
constexpr uint8_t ICM20948_I2C_MST_STATUS = 0x17; /* I2C_SLV0_NACK in bit 0; clears when read */
constexpr uint8_t ICM20948_I2C_SLV0_NACK = 0x01;
constexpr uint8_t ICM20948_EXT_SLV_SENS_DATA_00 = 0x3B;
/* ACCEL_XOUT_H to GYRO_ZOUT_L */
constexpr uint8_t ICM20948_DATA_BYTES = 12;

/* Bank 2 */
constexpr uint8_t ICM20948_GYRO_SMPLRT_DIV = 0x00;
constexpr uint8_t ICM20948_GYRO_CONFIG_1 = 0x01;
/* DLPFCFG 6, ±1000 °/s, low-pass filter on */
constexpr uint8_t ICM20948_GYRO_CONFIG_1_VALUE = 0x35;
constexpr uint8_t ICM20948_ACCEL_SMPLRT_DIV_2 = 0x11;
constexpr uint8_t ICM20948_ACCEL_CONFIG = 0x14;
/* DLPFCFG 6, ±2 g, low-pass filter on */
constexpr uint8_t ICM20948_ACCEL_CONFIG_VALUE = 0x31;
/* GYRO_FS_SEL and ACCEL_FS_SEL, bits 2:1 of GYRO_CONFIG_1 and ACCEL_CONFIG, and the sensitivity
 * each full scale gives (datasheet tables 1 and 2): ±250, ±500, ±1000, ±2000 °/s and ±2, ±4, ±8,
 * ±16 g. */
constexpr uint8_t ICM20948_FS_SEL_MASK = 0x06;
constexpr int ICM20948_FS_SEL_SHIFT = 1;
constexpr double ICM20948_GYRO_LSB_PER_DPS[4] = {131.0, 65.5, 32.8, 16.4};
constexpr double ICM20948_ACCEL_LSB_PER_G[4] = {16384.0, 8192.0, 4096.0, 2048.0};
constexpr double icm20948GyroCountsPerDps(uint8_t gyroConfig1)
{
    return ICM20948_GYRO_LSB_PER_DPS[(gyroConfig1 & ICM20948_FS_SEL_MASK) >> ICM20948_FS_SEL_SHIFT];
}
constexpr double icm20948AccelCountsPerG(uint8_t accelConfig)
{
    return ICM20948_ACCEL_LSB_PER_G[(accelConfig & ICM20948_FS_SEL_MASK) >> ICM20948_FS_SEL_SHIFT];
}
/* What the set-up selects: 32.8 counts per °/s, 16384 counts per g */
constexpr double ICM20948_GYRO_COUNTS_PER_DPS = icm20948GyroCountsPerDps(ICM20948_GYRO_CONFIG_1_VALUE);
constexpr double ICM20948_ACCEL_COUNTS_PER_G = icm20948AccelCountsPerG(ICM20948_ACCEL_CONFIG_VALUE);
/* 1.1 kHz / (1 + 7) for the gyroscope, 1.125 kHz / (1 + 7) for the accelerometer */
constexpr uint8_t ICM20948_SMPLRT_DIV_VALUE = 0x07;

/* Bank 3: auxiliary master slaves 0 and 1 */
constexpr uint8_t ICM20948_I2C_SLV0_ADDR = 0x03;
constexpr uint8_t ICM20948_I2C_SLV0_REG = 0x04;
constexpr uint8_t ICM20948_I2C_SLV0_CTRL = 0x05;
constexpr uint8_t ICM20948_I2C_SLV1_ADDR = 0x07;
constexpr uint8_t ICM20948_I2C_SLV1_REG = 0x08;
constexpr uint8_t ICM20948_I2C_SLV1_CTRL = 0x09;
constexpr uint8_t ICM20948_I2C_SLV1_DO = 0x0A;
constexpr uint8_t ICM20948_I2C_SLV_EN = 0x80;

/* AK09916 on the auxiliary bus */
constexpr uint8_t AK09916_ADDRESS = 0x0C;
constexpr uint8_t AK09916_READ_FLAG = 0x80;
constexpr uint8_t AK09916_WIA1 = 0x00;
constexpr uint8_t AK09916_WIA1_VALUE = 0x48;
constexpr uint8_t AK09916_WIA2_VALUE = 0x09;
constexpr uint8_t AK09916_ST1 = 0x10;
constexpr uint8_t AK09916_DRDY = 0x01;
constexpr uint8_t AK09916_WIA2 = 0x01;
constexpr uint8_t AK09916_HXL = 0x11; /* HXL, HXH, HYL, HYH, HZL, HZH, TMPS, then ST2 */
/* HXL to ST2: reading ST2 last ends the data read and lets the next measurement in */
constexpr uint8_t AK09916_SAMPLE_BYTES = 8;
constexpr uint8_t AK09916_HOFL = 0x08; /* ST2: the sensor overflowed */
constexpr uint8_t AK09916_CNTL2 = 0x31;
constexpr uint8_t AK09916_CONTINUOUS_MODE_2 = 0x04; /* continuous measurement mode 2 */
constexpr uint8_t AK09916_POWER_DOWN_MODE = 0x00;
/* Magnetic sensor sensitivity, 16-bit output over a fixed range */
constexpr double AK09916_MICROTESLA_PER_LSB = 0.15;
/* The AK09916's axes in the accelerometer's (the ICM-20948 datasheet's orientation of axes): its
 * X along the accelerometer's X, its Y and Z opposite. */
constexpr int AK09916_AXIS_SIGN_X = 1;
constexpr int AK09916_AXIS_SIGN_Y = -1;
constexpr int AK09916_AXIS_SIGN_Z = -1;

extern ImuAxes gstGyroOffset;
extern float q0, q1, q2, q3;

/* Orientation: the monitor's two entry points and the filter behind them */
void imuInit(MotionSensorType *type);
void imuDataGet(ImuAngles *angles, ImuAxes *gyro, ImuAxes *accel, ImuAxes *magn);
/* The filter update and the angles from averaged axes, as imuDataGet does after its reads: gyro,
 * accel and magn in the readers' conventions (gyroscope less its offset, magnetometer Y and Z
 * negated). */
void imuDataFrom(const int16_t g[3], const int16_t a[3], const int16_t m[3], ImuAngles *angles,
                 ImuAxes *gyro, ImuAxes *accel, ImuAxes *magn);
void imuAHRSupdate(float gx, float gy, float gz, float ax, float ay, float az, float mx,
                   float my, float mz);
float invSqrt(float x);
/* The quaternion at the identity, as imuInit leaves it */
void imuFilterStart(void);

/* Set-up and sampling */
void icm20948init(void);
void icm20948CalAvgValue(uint8_t *index, int16_t *samples, int16_t sample, int32_t *average);
void icm20948GyroRead(int16_t *x, int16_t *y, int16_t *z);
void icm20948AccelRead(int16_t *x, int16_t *y, int16_t *z);
void icm20948MagRead(int16_t *x, int16_t *y, int16_t *z);
void icm20948GyroOffset(void);
/* Accelerometer and gyroscope in one burst from ACCEL_XOUT_H into `data`, fed to the same rings:
 * the averages as icm20948AccelRead and icm20948GyroRead give them. False, rings untouched, when
 * the read fails. */
bool icm20948ReadSample(uint8_t data[ICM20948_DATA_BYTES], int16_t accel[3], int16_t gyro[3]);
/* The magnetometer as icm20948MagRead waits for it, then HXL to ST2 in one slave read into
 * `data`, fed to the rings; the averages as icm20948MagRead gives them. False, rings untouched,
 * when DRDY never came. */
bool icm20948MagReadSample(uint8_t data[AK09916_SAMPLE_BYTES], int16_t magn[3]);
/* Three axes from register pairs in register order, high byte first (accelerometer, gyroscope) */
void icm20948DecodeAxes(const uint8_t bytes[6], int16_t axes[3]);

/* The board at rest: the AK09916 powered down through the auxiliary master, then the master off
 * (each pass ends with I2C_MST_EN clear) and the ICM-20948 asleep. Selects the ICM-20948. */
void icm20948Rest(void);
/* Continuous measurement mode 2 through slave 1, as the set-up leaves the AK09916. */
void ak09916SetUp(void);
void ak09916Rest(void);

/* Register access, identities and the auxiliary bus */
uint8_t I2C_ReadOneByte(uint8_t reg);
void I2C_WriteOneByte(uint8_t reg, uint8_t value);
uint8_t icm20948Check(void);
uint8_t icm20948MagCheck(void);
/* count between 1 and 15; the buffer holds at least count bytes */
void icm20948ReadSecondary(uint8_t address, uint8_t reg, uint8_t count, uint8_t *buffer);
void icm20948WriteSecondary(uint8_t address, uint8_t reg, uint8_t value);
/* Three axes from HXL..HZH, low byte first */
void ak09916DecodeAxes(const uint8_t bytes[6], int16_t axes[3]);

/* Back to the start of the process: the averaging rings and the gyroscope offset, the
 * magnetometer's rings, and the quaternion (all zero) */
void icm20948ResetSampling(void);
void icm20948ResetMagnetometer(void);
void imuFilterReset(void);

#endif

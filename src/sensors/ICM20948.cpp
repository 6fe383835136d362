/* ICM-20948: register access, set-up, accelerometer and gyroscope sampling through eight-sample
 * averages, and the monitor's two entry points. */
#include "ICM20948.h"

#include <cmath>
#include <cstring>

#include "DEV_Config.h"

// Sets up the ICM-20948 and turns its accelerometer and gyroscope registers into averaged counts,
// then into orientation angles. The register-by-register readers and the burst reader feed the
// same per-axis rings, so a call to either moves the averages the other will return. Gyroscope
// results also lose gstGyroOffset, which icm20948init measures and which is right only if the
// board is still at that time. imuInit comes first; after it imuDataGet reads all three sensors
// and passes them to imuDataFrom, which updates the filter and derives the angles from its
// quaternion.
ImuAxes gstGyroOffset;

static const int GYRO_OFFSET_READS = 32; /* the sum is shifted right by 5 */
static const uint32_t GYRO_OFFSET_MS = 10;

// Both factors are rounded, which shows in the results: 180° becomes 3.15 rad, and an angle of pi
// comes out as about 180.01°.
static const double DEG_TO_RAD = 0.0175;
static const double RAD_TO_DEG = 57.3;

static ImuAvgBuffer sstGyroAvgBuf[3];
static ImuAvgBuffer sstAccelAvgBuf[3];

uint8_t I2C_ReadOneByte(uint8_t reg)
{
    return I2C_Result_Byte(I2C_Read_Byte(reg));
}

void I2C_WriteOneByte(uint8_t reg, uint8_t value)
{
    I2C_Write_Byte(reg, value);
}

/* Reads register 0x00 of whatever bank the chip has selected. */
uint8_t icm20948Check(void)
{
    return I2C_ReadOneByte(ICM20948_WHO_AM_I) == ICM20948_WHO_AM_I_VALUE ? 1 : 0;
}

void icm20948init(void)
{
    // PWR_MGMT_1 is in bank 0, and the bank in force on entry is not known.
    I2C_WriteOneByte(ICM20948_REG_BANK_SEL, ICM20948_BANK_0);
    I2C_WriteOneByte(ICM20948_PWR_MGMT_1, ICM20948_DEVICE_RESET);
    DEV_Delay_ms(10);
    // The reset restores the register defaults, which leave the chip asleep, so it has to be woken
    // after the wait.
    I2C_WriteOneByte(ICM20948_PWR_MGMT_1, ICM20948_WAKE_CLKSEL_1);

    // Register numbers repeat across banks: 0x00 is WHO_AM_I in bank 0 but GYRO_SMPLRT_DIV here.
    I2C_WriteOneByte(ICM20948_REG_BANK_SEL, ICM20948_BANK_2);
    I2C_WriteOneByte(ICM20948_GYRO_SMPLRT_DIV, ICM20948_SMPLRT_DIV_VALUE);
    I2C_WriteOneByte(ICM20948_GYRO_CONFIG_1, ICM20948_GYRO_CONFIG_1_VALUE);
    I2C_WriteOneByte(ICM20948_ACCEL_SMPLRT_DIV_2, ICM20948_SMPLRT_DIV_VALUE);
    I2C_WriteOneByte(ICM20948_ACCEL_CONFIG, ICM20948_ACCEL_CONFIG_VALUE);
    // The sample readers never select a bank, so bank 0, which holds the data registers, must be
    // left in force.
    I2C_WriteOneByte(ICM20948_REG_BANK_SEL, ICM20948_BANK_0);
    DEV_Delay_ms(100);

    // The offset is in raw counts, so it has to be measured after the full scale is set and again
    // if that scale changes.
    icm20948GyroOffset();
    /* The identity is only looked at; the mode is set whatever it says. */
    (void)icm20948MagCheck();
    ak09916SetUp();
}

/* Always divides by 8: a fresh ring ramps up from zero over its first seven samples. */
void icm20948CalAvgValue(uint8_t *index, int16_t *samples, int16_t sample, int32_t *average)
{
    // Overwrites the oldest sample; the index wraps from 7 to 0. In a fresh ring a steady 80
    // averages 10 after one sample and 80 after eight.
    samples[*index] = sample;
    *index = (*index + 1) & 0x07;
    int32_t sum = 0;
    for (int k = 0; k < 8; k++)
        sum += samples[k];
    *average = sum >> 3; /* floor, also for negative sums */
}

void icm20948DecodeAxes(const uint8_t bytes[6], int16_t axes[3])
{
    // High byte first, and the cast restores the sign: 0xFF, 0x38 is 0xFF38, or -200.
    for (int axis = 0; axis < 3; axis++)
        axes[axis] = (int16_t)(bytes[2 * axis] << 8 | bytes[2 * axis + 1]);
}

/* Three big-endian axes from consecutive register pairs, low byte read first, each fed to its
 * ring. */
static void icm20948ReadAveraged(uint8_t firstHighReg, ImuAvgBuffer *rings, int32_t *averages)
{
    uint8_t bytes[6];
    for (int axis = 0; axis < 3; axis++) {
        uint8_t high = (uint8_t)(firstHighReg + 2 * axis);
        bytes[2 * axis + 1] = I2C_ReadOneByte(high + 1);
        bytes[2 * axis] = I2C_ReadOneByte(high);
    }
    int16_t raw[3];
    icm20948DecodeAxes(bytes, raw);
    for (int axis = 0; axis < 3; axis++)
        icm20948CalAvgValue(&rings[axis].index, rings[axis].samples, raw[axis], &averages[axis]);
}

bool icm20948ReadSample(uint8_t data[ICM20948_DATA_BYTES], int16_t accel[3], int16_t gyro[3])
{
    DEV_I2C_Set_SlaveAddress(ICM20948_ADDRESS);
    // Needs bank 0 selected. Anything short of 12 bytes returns before the rings are fed.
    if (I2C_Read_Block(ICM20948_ACCEL_XOUT_H, data, ICM20948_DATA_BYTES) != ICM20948_DATA_BYTES)
        return false;
    int16_t raw[6];
    icm20948DecodeAxes(data, raw);
    // Bytes 6 to 11 are the gyroscope, so raw holds accelerometer axes in 0 to 2 and gyroscope
    // axes in 3 to 5.
    icm20948DecodeAxes(data + 6, raw + 3);
    for (int axis = 0; axis < 3; axis++) {
        int32_t average;
        icm20948CalAvgValue(&sstAccelAvgBuf[axis].index, sstAccelAvgBuf[axis].samples, raw[axis],
                            &average);
        // A mean of 16-bit samples fits in 16 bits, so the cast loses nothing.
        accel[axis] = (int16_t)average;
        icm20948CalAvgValue(&sstGyroAvgBuf[axis].index, sstGyroAvgBuf[axis].samples,
                            raw[3 + axis], &average);
        const int16_t offset[3] = {gstGyroOffset.s16X, gstGyroOffset.s16Y, gstGyroOffset.s16Z};
        gyro[axis] = (int16_t)(average - offset[axis]);
    }
    return true;
}

void icm20948GyroRead(int16_t *x, int16_t *y, int16_t *z)
{
    int32_t average[3];
    icm20948ReadAveraged(ICM20948_GYRO_XOUT_H, sstGyroAvgBuf, average);
    *x = (int16_t)(average[0] - gstGyroOffset.s16X);
    *y = (int16_t)(average[1] - gstGyroOffset.s16Y);
    *z = (int16_t)(average[2] - gstGyroOffset.s16Z);
}

void icm20948AccelRead(int16_t *x, int16_t *y, int16_t *z)
{
    // No offset is taken off, so the averages of a board at rest still contain gravity.
    int32_t average[3];
    icm20948ReadAveraged(ICM20948_ACCEL_XOUT_H, sstAccelAvgBuf, average);
    *x = (int16_t)average[0];
    *y = (int16_t)average[1];
    *z = (int16_t)average[2];
}

/* Reads through the whole averaging path while the rings are still empty, so the ramp of the first
 * seven readings is part of the offset. */
void icm20948GyroOffset(void)
{
    // icm20948GyroRead already subtracts gstGyroOffset, so the sums hold plain averages only while
    // it is zero, as at process start or after icm20948ResetSampling.
    int32_t sum[3] = {0, 0, 0};
    for (int reading = 0; reading < GYRO_OFFSET_READS; reading++) {
        int16_t x, y, z;
        icm20948GyroRead(&x, &y, &z);
        sum[0] += x;
        sum[1] += y;
        sum[2] += z;
        DEV_Delay_ms(GYRO_OFFSET_MS);
    }
    // With empty rings a steady 64 counts reads 8, 16 up to 56, then 64 for the other 25 readings:
    // 224 + 1600 = 1824, and 1824 >> 5 gives 57. The shift rounds down, so a sum of -33 gives -2.
    gstGyroOffset.s16X = (int16_t)(sum[0] >> 5);
    gstGyroOffset.s16Y = (int16_t)(sum[1] >> 5);
    gstGyroOffset.s16Z = (int16_t)(sum[2] >> 5);
}

void imuInit(MotionSensorType *type)
{
    DEV_I2C_Set_SlaveAddress(ICM20948_ADDRESS);
    // On a wrong identity the chip is not configured and the type is None, yet the filter still
    // starts. imuDataGet does not check the type, so that is left to the caller.
    if (icm20948Check() == 1) {
        *type = Icm20948;
        icm20948init();
    } else {
        *type = None;
    }
    imuFilterStart();
}

void icm20948Rest(void)
{
    DEV_I2C_Set_SlaveAddress(ICM20948_ADDRESS);
    // Has to come before the sleep below, since the magnetometer is reached through this chip's
    // auxiliary master.
    ak09916Rest();
    I2C_WriteOneByte(ICM20948_PWR_MGMT_1, ICM20948_SLEEP | ICM20948_WAKE_CLKSEL_1);
}

/* °/s rounded to single precision, then rad/s rounded again */
static float imuGyroRadians(int16_t count)
{
    // At 32.8 counts per °/s, 328 counts are 10 °/s and then 0.175 rad/s.
    float degreesPerSecond = (float)(count / ICM20948_GYRO_COUNTS_PER_DPS);
    return (float)(degreesPerSecond * DEG_TO_RAD);
}

static void imuStoreAxes(ImuAxes *axes, const int16_t *values)
{
    axes->s16X = values[0];
    axes->s16Y = values[1];
    axes->s16Z = values[2];
}

/* The yaw's arguments are both negated, which turns the heading by 180°. */
void imuDataGet(ImuAngles *angles, ImuAxes *gyro, ImuAxes *accel, ImuAxes *magn)
{
    int16_t a[3], g[3], m[3];
    // The bus is shared, and the BME280 functions select their own address, so this device is
    // selected again on every call.
    DEV_I2C_Set_SlaveAddress(ICM20948_ADDRESS);
    icm20948AccelRead(&a[0], &a[1], &a[2]);
    icm20948GyroRead(&g[0], &g[1], &g[2]);
    icm20948MagRead(&m[0], &m[1], &m[2]);
    imuDataFrom(g, a, m, angles, gyro, accel, magn);
}

void imuDataFrom(const int16_t g[3], const int16_t a[3], const int16_t m[3], ImuAngles *angles,
                 ImuAxes *gyro, ImuAxes *accel, ImuAxes *magn)
{
    // Must run before the angles are computed, as it moves q0 to q3. Only the gyroscope is
    // converted to physical units; the other two go in as counts.
    imuAHRSupdate(imuGyroRadians(g[0]), imuGyroRadians(g[1]), imuGyroRadians(g[2]), (float)a[0],
                  (float)a[1], (float)a[2], (float)m[0], (float)m[1], (float)m[2]);

    const float pitchSine = -2.0f * q1 * q3 + 2.0f * q0 * q2;
    const float rollY = 2.0f * q2 * q3 + 2.0f * q0 * q1;
    const float rollX = -2.0f * q1 * q1 - 2.0f * q2 * q2 + 1.0f;
    // At the identity quaternion yawY is zero and yawX is -1, so the yaw there is a half turn,
    // while pitch and roll are 0.
    const float yawY = -2.0f * q1 * q2 - 2.0f * q0 * q3;
    const float yawX = 2.0f * q2 * q2 + 2.0f * q3 * q3 - 1.0f;
    angles->fPitch = (float)(asin((double)pitchSine) * RAD_TO_DEG);
    angles->fRoll = (float)(atan2((double)rollY, (double)rollX) * RAD_TO_DEG);
    angles->fYaw = (float)(atan2((double)yawY, (double)yawX) * RAD_TO_DEG);

    // The caller gets back the averaged counts that fed the filter, not converted values.
    imuStoreAxes(gyro, g);
    imuStoreAxes(accel, a);
    imuStoreAxes(magn, m);
}

// Empties the rings, so the next seven averages ramp up again. The magnetometer's rings and the
// quaternion have their own reset functions.
void icm20948ResetSampling(void)
{
    memset(sstGyroAvgBuf, 0, sizeof sstGyroAvgBuf);
    memset(sstAccelAvgBuf, 0, sizeof sstAccelAvgBuf);
    gstGyroOffset.s16X = 0;
    gstGyroOffset.s16Y = 0;
    gstGyroOffset.s16Z = 0;
}

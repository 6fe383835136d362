/* ICM-20948 and AK09916: register banks, the auxiliary bus, set-up, eight-sample averages and the
 * quaternion orientation filter. */
#include "ICM20948.h"

#include <cmath>
#include <cstring>

#include "DEV_Config.h"

ImuAxes gstGyroOffset;
float q0, q1, q2, q3;

/* The auxiliary master runs its slave transfers while I2C_MST_EN is set: timed, never polled. */
static const uint32_t AUX_PULSE_MS = 5;
static const uint8_t MAG_POLLS = 20;
static const uint32_t MAG_POLL_MS = 10;
static const int GYRO_OFFSET_READS = 32; /* the sum is shifted right by 5 */
static const uint32_t GYRO_OFFSET_MS = 10;

/* counts per °/s at ±1000 °/s */
static const double GYRO_COUNTS_PER_DPS = 32.8;
static const double DEG_TO_RAD = 0.0175;
static const double RAD_TO_DEG = 57.3;
/* proportional gain of the feedback, and the half step of the fixed 0.048 s step, which is also
 * the integral gain */
static const float IMU_KP = 4.5f;
static const float IMU_HALF_T = 0.024f;

uint8_t I2C_ReadOneByte(uint8_t reg)
{
    return (uint8_t)I2C_Read_Byte(reg);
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

/* Switches the auxiliary master on for a fixed time; the other USER_CTRL bits stay as found. */
static void icm20948MasterPulse(void)
{
    uint8_t userCtrl = I2C_ReadOneByte(ICM20948_USER_CTRL);
    I2C_WriteOneByte(ICM20948_USER_CTRL, userCtrl | ICM20948_I2C_MST_EN);
    DEV_Delay_ms(AUX_PULSE_MS);
    I2C_WriteOneByte(ICM20948_USER_CTRL, userCtrl & (uint8_t)~ICM20948_I2C_MST_EN);
}

void icm20948ReadSecondary(uint8_t address, uint8_t reg, uint8_t count, uint8_t *buffer)
{
    I2C_WriteOneByte(ICM20948_REG_BANK_SEL, ICM20948_BANK_3);
    I2C_WriteOneByte(ICM20948_I2C_SLV0_ADDR, address);
    I2C_WriteOneByte(ICM20948_I2C_SLV0_REG, reg);
    I2C_WriteOneByte(ICM20948_I2C_SLV0_CTRL, ICM20948_I2C_SLV_EN | count);
    I2C_WriteOneByte(ICM20948_REG_BANK_SEL, ICM20948_BANK_0);
    icm20948MasterPulse();
    for (uint8_t n = 0; n < count; n++)
        buffer[n] = I2C_ReadOneByte(ICM20948_EXT_SLV_SENS_DATA_00 + n);
}

void icm20948WriteSecondary(uint8_t address, uint8_t reg, uint8_t value)
{
    I2C_WriteOneByte(ICM20948_REG_BANK_SEL, ICM20948_BANK_3);
    I2C_WriteOneByte(ICM20948_I2C_SLV1_ADDR, address);
    I2C_WriteOneByte(ICM20948_I2C_SLV1_REG, reg);
    I2C_WriteOneByte(ICM20948_I2C_SLV1_DO, value);
    I2C_WriteOneByte(ICM20948_I2C_SLV1_CTRL, ICM20948_I2C_SLV_EN | 1);
    I2C_WriteOneByte(ICM20948_REG_BANK_SEL, ICM20948_BANK_0);
    icm20948MasterPulse();
}

uint8_t icm20948MagCheck(void)
{
    uint8_t identity[2];
    icm20948ReadSecondary(AK09916_ADDRESS | AK09916_READ_FLAG, AK09916_WIA1, 2, identity);
    return identity[0] == AK09916_WIA1_VALUE && identity[1] == AK09916_WIA2_VALUE ? 1 : 0;
}

void icm20948init(void)
{
    I2C_WriteOneByte(ICM20948_REG_BANK_SEL, ICM20948_BANK_0);
    I2C_WriteOneByte(ICM20948_PWR_MGMT_1, ICM20948_DEVICE_RESET);
    DEV_Delay_ms(10);
    I2C_WriteOneByte(ICM20948_PWR_MGMT_1, ICM20948_WAKE_CLKSEL_1);

    I2C_WriteOneByte(ICM20948_REG_BANK_SEL, ICM20948_BANK_2);
    I2C_WriteOneByte(ICM20948_GYRO_SMPLRT_DIV, ICM20948_SMPLRT_DIV_VALUE);
    I2C_WriteOneByte(ICM20948_GYRO_CONFIG_1, ICM20948_GYRO_CONFIG_1_VALUE);
    I2C_WriteOneByte(ICM20948_ACCEL_SMPLRT_DIV_2, ICM20948_SMPLRT_DIV_VALUE);
    I2C_WriteOneByte(ICM20948_ACCEL_CONFIG, ICM20948_ACCEL_CONFIG_VALUE);
    I2C_WriteOneByte(ICM20948_REG_BANK_SEL, ICM20948_BANK_0);
    DEV_Delay_ms(100);

    icm20948GyroOffset();
    /* The identity is only looked at; the mode is set whatever it says. */
    (void)icm20948MagCheck();
    icm20948WriteSecondary(AK09916_ADDRESS, AK09916_CNTL2, AK09916_CONTINUOUS_MODE_2);
}

/* Always divides by 8: a fresh ring ramps up from zero over its first seven samples. */
void icm20948CalAvgValue(uint8_t *index, int16_t *samples, int16_t sample, int32_t *average)
{
    samples[*index] = sample;
    *index = (*index + 1) & 0x07;
    int32_t sum = 0;
    for (int k = 0; k < 8; k++)
        sum += samples[k];
    *average = sum >> 3; /* floor, also for negative sums */
}

/* Three big-endian axes from consecutive register pairs, low byte read first, each fed to its
 * ring. */
static void icm20948ReadAveraged(uint8_t firstHighReg, ImuAvgBuffer *rings, int32_t *averages)
{
    for (int axis = 0; axis < 3; axis++) {
        uint8_t high = (uint8_t)(firstHighReg + 2 * axis);
        uint8_t low = I2C_ReadOneByte(high + 1);
        int16_t raw = (int16_t)(I2C_ReadOneByte(high) << 8 | low);
        icm20948CalAvgValue(&rings[axis].index, rings[axis].samples, raw, &averages[axis]);
    }
}

void icm20948GyroRead(int16_t *x, int16_t *y, int16_t *z)
{
    static ImuAvgBuffer sstAvgBuf[3];
    int32_t average[3];
    icm20948ReadAveraged(ICM20948_GYRO_XOUT_H, sstAvgBuf, average);
    *x = (int16_t)(average[0] - gstGyroOffset.s16X);
    *y = (int16_t)(average[1] - gstGyroOffset.s16Y);
    *z = (int16_t)(average[2] - gstGyroOffset.s16Z);
}

void icm20948AccelRead(int16_t *x, int16_t *y, int16_t *z)
{
    static ImuAvgBuffer sstAvgBuf[3];
    int32_t average[3];
    icm20948ReadAveraged(ICM20948_ACCEL_XOUT_H, sstAvgBuf, average);
    *x = (int16_t)average[0];
    *y = (int16_t)average[1];
    *z = (int16_t)average[2];
}

/* After 20 polls without DRDY, zeros enter the averages. The magnetometer's Y and Z axes point
 * opposite to the accelerometer's, so their averages are negated. */
void icm20948MagRead(int16_t *x, int16_t *y, int16_t *z)
{
    static ImuAvgBuffer sstAvgBuf[3];
    uint8_t data[6];
    int16_t raw[3] = {0, 0, 0};
    uint8_t polls = MAG_POLLS;
    while (polls != 0) {
        DEV_Delay_ms(MAG_POLL_MS);
        icm20948ReadSecondary(AK09916_ADDRESS | AK09916_READ_FLAG, AK09916_ST1, 1, data);
        if (data[0] & AK09916_DRDY)
            break;
        polls--;
    }
    if (polls != 0) {
        icm20948ReadSecondary(AK09916_ADDRESS | AK09916_READ_FLAG, AK09916_HXL, 6, data);
        for (int axis = 0; axis < 3; axis++)
            raw[axis] = (int16_t)(data[2 * axis + 1] << 8 | data[2 * axis]);
    }
    int32_t average[3];
    for (int axis = 0; axis < 3; axis++)
        icm20948CalAvgValue(&sstAvgBuf[axis].index, sstAvgBuf[axis].samples, raw[axis],
                            &average[axis]);
    *x = (int16_t)average[0];
    *y = (int16_t)-average[1];
    *z = (int16_t)-average[2];
}

/* Reads through the whole averaging path while the rings are still empty, so the ramp of the first
 * seven readings is part of the offset. */
void icm20948GyroOffset(void)
{
    int32_t sum[3] = {0, 0, 0};
    for (int reading = 0; reading < GYRO_OFFSET_READS; reading++) {
        int16_t x, y, z;
        icm20948GyroRead(&x, &y, &z);
        sum[0] += x;
        sum[1] += y;
        sum[2] += z;
        DEV_Delay_ms(GYRO_OFFSET_MS);
    }
    gstGyroOffset.s16X = (int16_t)(sum[0] >> 5);
    gstGyroOffset.s16Y = (int16_t)(sum[1] >> 5);
    gstGyroOffset.s16Z = (int16_t)(sum[2] >> 5);
}

/* Magic-constant estimate and one Newton step: never above 1/sqrt(x), at most 0.18 % below. */
float invSqrt(float x)
{
    float half = 0.5f * x;
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    bits = 0x5F3759DF - (bits >> 1);
    float y;
    memcpy(&y, &bits, sizeof y);
    y = y * (1.5f - half * y * y);
    return y;
}

/* One step of the complementary filter on the quaternion: the gyroscope rates, corrected by the
 * cross product of measured and predicted gravity and field, integrated over the fixed step. */
void imuAHRSupdate(float gx, float gy, float gz, float ax, float ay, float az, float mx,
                   float my, float mz)
{
    float exInt = 0.0f, eyInt = 0.0f, ezInt = 0.0f;
    const float q0q0 = q0 * q0, q0q1 = q0 * q1, q0q2 = q0 * q2, q0q3 = q0 * q3;
    const float q1q1 = q1 * q1, q1q2 = q1 * q2, q1q3 = q1 * q3;
    const float q2q2 = q2 * q2, q2q3 = q2 * q3;
    const float q3q3 = q3 * q3;

    float norm = invSqrt(ax * ax + ay * ay + az * az);
    ax = ax * norm;
    ay = ay * norm;
    az = az * norm;
    norm = invSqrt(mx * mx + my * my + mz * mz);
    mx = mx * norm;
    my = my * norm;
    mz = mz * norm;

    /* the field in the earth frame, and the reference with its horizontal part on one axis */
    float hx = 2.0f * mx * (0.5f - q2q2 - q3q3) + 2.0f * my * (q1q2 - q0q3) +
               2.0f * mz * (q1q3 + q0q2);
    float hy = 2.0f * mx * (q1q2 + q0q3) + 2.0f * my * (0.5f - q1q1 - q3q3) +
               2.0f * mz * (q2q3 - q0q1);
    float hz = 2.0f * mx * (q1q3 - q0q2) + 2.0f * my * (q2q3 + q0q1) +
               2.0f * mz * (0.5f - q1q1 - q2q2);
    float bx = sqrt(hx * hx + hy * hy);
    float bz = hz;

    /* gravity and field as the current orientation predicts them in the sensor frame */
    float vx = 2.0f * (q1q3 - q0q2);
    float vy = 2.0f * (q0q1 + q2q3);
    float vz = q0q0 - q1q1 - q2q2 + q3q3;
    float wx = 2.0f * bx * (0.5f - q2q2 - q3q3) + 2.0f * bz * (q1q3 - q0q2);
    float wy = 2.0f * bx * (q1q2 - q0q3) + 2.0f * bz * (q0q1 + q2q3);
    float wz = 2.0f * bx * (q0q2 + q1q3) + 2.0f * bz * (0.5f - q1q1 - q2q2);

    float ex = (ay * vz - az * vy) + (my * wz - mz * wy);
    float ey = (az * vx - ax * vz) + (mz * wx - mx * wz);
    float ez = (ax * vy - ay * vx) + (mx * wy - my * wx);

    if (ex != 0.0f && ey != 0.0f && ez != 0.0f) {
        exInt = exInt + ex * IMU_HALF_T;
        eyInt = eyInt + ey * IMU_HALF_T;
        ezInt = ezInt + ez * IMU_HALF_T;
        gx = ex * IMU_KP + gx + exInt;
        gy = ey * IMU_KP + gy + eyInt;
        gz = ez * IMU_KP + gz + ezInt;
    }

    /* each line uses the components already advanced in this step */
    q0 = q0 + (-q1 * gx - q2 * gy - q3 * gz) * IMU_HALF_T;
    q1 = q1 + (q0 * gx + q2 * gz - q3 * gy) * IMU_HALF_T;
    q2 = q2 + (q0 * gy - q1 * gz + q3 * gx) * IMU_HALF_T;
    q3 = q3 + (q0 * gz + q1 * gy - q2 * gx) * IMU_HALF_T;

    norm = invSqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
    q0 = q0 * norm;
    q1 = q1 * norm;
    q2 = q2 * norm;
    q3 = q3 * norm;
}

void imuInit(MotionSensorType *type)
{
    DEV_I2C_Set_SlaveAddress(ICM20948_ADDRESS);
    if (icm20948Check() == 1) {
        *type = Icm20948;
        icm20948init();
    } else {
        *type = None;
    }
    q0 = 1.0f;
    q1 = 0.0f;
    q2 = 0.0f;
    q3 = 0.0f;
}

/* °/s rounded to single precision, then rad/s rounded again */
static float imuGyroRadians(int16_t count)
{
    float degreesPerSecond = (float)(count / GYRO_COUNTS_PER_DPS);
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
    DEV_I2C_Set_SlaveAddress(ICM20948_ADDRESS);
    icm20948AccelRead(&a[0], &a[1], &a[2]);
    icm20948GyroRead(&g[0], &g[1], &g[2]);
    icm20948MagRead(&m[0], &m[1], &m[2]);

    imuAHRSupdate(imuGyroRadians(g[0]), imuGyroRadians(g[1]), imuGyroRadians(g[2]), (float)a[0],
                  (float)a[1], (float)a[2], (float)m[0], (float)m[1], (float)m[2]);

    const float pitchSine = -2.0f * q1 * q3 + 2.0f * q0 * q2;
    const float rollY = 2.0f * q2 * q3 + 2.0f * q0 * q1;
    const float rollX = -2.0f * q1 * q1 - 2.0f * q2 * q2 + 1.0f;
    const float yawY = -2.0f * q1 * q2 - 2.0f * q0 * q3;
    const float yawX = 2.0f * q2 * q2 + 2.0f * q3 * q3 - 1.0f;
    angles->fPitch = (float)(asin((double)pitchSine) * RAD_TO_DEG);
    angles->fRoll = (float)(atan2((double)rollY, (double)rollX) * RAD_TO_DEG);
    angles->fYaw = (float)(atan2((double)yawY, (double)yawX) * RAD_TO_DEG);

    imuStoreAxes(gyro, g);
    imuStoreAxes(accel, a);
    imuStoreAxes(magn, m);
}

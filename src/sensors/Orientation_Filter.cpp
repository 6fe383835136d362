/* The quaternion orientation filter: a complementary filter with proportional and integral
 * feedback from gravity and the magnetic field, over a fixed step. */
#include "ICM20948.h"

#include <cmath>
#include <cstring>

float q0, q1, q2, q3;

/* proportional gain of the feedback, and the half step of the fixed 0.048 s step, which is also
 * the integral gain */
static const float IMU_KP = 4.5f;
static const float IMU_HALF_T = 0.024f;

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

void imuFilterStart(void)
{
    q0 = 1.0f;
    q1 = 0.0f;
    q2 = 0.0f;
    q3 = 0.0f;
}

void imuFilterReset(void)
{
    q0 = 0.0f;
    q1 = 0.0f;
    q2 = 0.0f;
    q3 = 0.0f;
}

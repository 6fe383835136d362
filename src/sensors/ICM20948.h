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

#endif

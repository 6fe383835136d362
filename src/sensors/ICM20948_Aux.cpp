/* The ICM-20948's auxiliary I2C master and the AK09916 magnetometer behind it. */
#include "ICM20948.h"

#include <cstring>

#include "DEV_Config.h"
#include "DEV_Fault_Tracking.h"

/* The auxiliary master runs its slave transfers while I2C_MST_EN is set: timed, never polled. */
static const uint32_t AUX_PULSE_MS = 5;
static const uint8_t MAG_POLLS = 20;
static const uint32_t MAG_POLL_MS = 10;

static ImuAvgBuffer sstMagnAvgBuf[3];

/* Switches the auxiliary master on for a fixed time; the other USER_CTRL bits stay as found. */
static void icm20948MasterPulse(void)
{
    uint8_t userCtrl = I2C_ReadOneByte(ICM20948_USER_CTRL);
    I2C_WriteOneByte(ICM20948_USER_CTRL, userCtrl | ICM20948_I2C_MST_EN);
    DEV_Delay_ms(AUX_PULSE_MS);
    I2C_WriteOneByte(ICM20948_USER_CTRL, userCtrl & (uint8_t)~ICM20948_I2C_MST_EN);
}

/* Slave 0 reads `count` bytes from `reg` on; the first `kept` of them are copied into `buffer`. */
static void icm20948ReadSecondaryKeeping(uint8_t address, uint8_t reg, uint8_t count,
                                         uint8_t kept, uint8_t *buffer)
{
    I2C_WriteOneByte(ICM20948_REG_BANK_SEL, ICM20948_BANK_3);
    I2C_WriteOneByte(ICM20948_I2C_SLV0_ADDR, address);
    I2C_WriteOneByte(ICM20948_I2C_SLV0_REG, reg);
    I2C_WriteOneByte(ICM20948_I2C_SLV0_CTRL, ICM20948_I2C_SLV_EN | count);
    I2C_WriteOneByte(ICM20948_REG_BANK_SEL, ICM20948_BANK_0);
    icm20948MasterPulse();
    for (uint8_t n = 0; n < kept; n++)
        buffer[n] = I2C_ReadOneByte(ICM20948_EXT_SLV_SENS_DATA_00 + n);
}

void icm20948ReadSecondary(uint8_t address, uint8_t reg, uint8_t count, uint8_t *buffer)
{
    icm20948ReadSecondaryKeeping(address, reg, count, count, buffer);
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
    bool known = identity[0] == AK09916_WIA1_VALUE && identity[1] == AK09916_WIA2_VALUE;
    DEV_Fault_Aux_Result(known ? NULL : "no identity through the auxiliary master");
    return known ? 1 : 0;
}

void ak09916DecodeAxes(const uint8_t bytes[6], int16_t axes[3])
{
    for (int axis = 0; axis < 3; axis++)
        axes[axis] = (int16_t)(bytes[2 * axis + 1] << 8 | bytes[2 * axis]);
}

/* Polls ST1 for DRDY, up to 20 times, and tells the fault tracking whether it came. */
static bool icm20948MagWaitReady(void)
{
    uint8_t status;
    uint8_t polls = MAG_POLLS;
    while (polls != 0) {
        DEV_Delay_ms(MAG_POLL_MS);
        icm20948ReadSecondary(AK09916_ADDRESS | AK09916_READ_FLAG, AK09916_ST1, 1, &status);
        if (status & AK09916_DRDY)
            break;
        polls--;
    }
    DEV_Fault_Aux_Result(polls != 0 ? NULL : "DRDY never set");
    return polls != 0;
}

/* The magnetometer's Y and Z axes point opposite to the accelerometer's, so their averages are
 * negated. */
static void icm20948MagAverage(const int16_t raw[3], int16_t magn[3])
{
    int32_t average[3];
    for (int axis = 0; axis < 3; axis++)
        icm20948CalAvgValue(&sstMagnAvgBuf[axis].index, sstMagnAvgBuf[axis].samples, raw[axis],
                            &average[axis]);
    magn[0] = (int16_t)average[0];
    magn[1] = (int16_t)-average[1];
    magn[2] = (int16_t)-average[2];
}

/* After 20 polls without DRDY, zeros enter the averages. The slave read runs on to ST2, which
 * ends the AK09916's data read; only the six axis bytes are fetched from the master. */
void icm20948MagRead(int16_t *x, int16_t *y, int16_t *z)
{
    uint8_t data[6];
    int16_t raw[3] = {0, 0, 0};
    if (icm20948MagWaitReady()) {
        icm20948ReadSecondaryKeeping(AK09916_ADDRESS | AK09916_READ_FLAG, AK09916_HXL,
                                     AK09916_SAMPLE_BYTES, sizeof data, data);
        ak09916DecodeAxes(data, raw);
    }
    int16_t magn[3];
    icm20948MagAverage(raw, magn);
    *x = magn[0];
    *y = magn[1];
    *z = magn[2];
}

bool icm20948MagReadSample(uint8_t data[AK09916_SAMPLE_BYTES], int16_t magn[3])
{
    if (!icm20948MagWaitReady())
        return false;
    icm20948ReadSecondary(AK09916_ADDRESS | AK09916_READ_FLAG, AK09916_HXL,
                          AK09916_SAMPLE_BYTES, data);
    int16_t raw[3];
    ak09916DecodeAxes(data, raw);
    icm20948MagAverage(raw, magn);
    return true;
}

void ak09916SetUp(void)
{
    icm20948WriteSecondary(AK09916_ADDRESS, AK09916_CNTL2, AK09916_CONTINUOUS_MODE_2);
}

/* Power-down mode through slave 1, one pass of the master; it stays off afterwards. */
void ak09916Rest(void)
{
    icm20948WriteSecondary(AK09916_ADDRESS, AK09916_CNTL2, AK09916_POWER_DOWN_MODE);
}

void icm20948ResetMagnetometer(void)
{
    memset(sstMagnAvgBuf, 0, sizeof sstMagnAvgBuf);
}

/* LTR390: continuous UV measurement and its read-out. */
#include "LTR390.h"

#include <cstdio>

#include "DEV_Config.h"

// Reads the LTR390's UV count over the shared I2C bus. LTR390_init starts the measurement, after
// which either UVS_value fetches the three data bytes one by one into the global uv, or
// LTR390_Read_UVS_Sample takes them in one burst for the caller. The byte helpers use whichever
// slave address is current, so the public sequences select the sensor first.
int32_t uv;

static const uint8_t PART_ID_VALUE = 0xB2;
/* UVS mode, enabled */
static const uint8_t MAIN_CTRL_UVS_ON = 0x0A;
static const uint8_t MAIN_CTRL_STANDBY = 0x00;

uint16_t LTR390_ReadByte(uint8_t reg)
{
    return I2C_Result_Byte(I2C_Read_Byte(reg));
}

int32_t LTR390_UVS_Count(const uint8_t data[LTR390_UVS_DATA_BYTES])
{
    // Bytes 0x10, 0x02, 0x01 give 65536 + 512 + 16 = 66064.
    return data[2] * 65536 + data[1] * 256 + data[0];
}

void LTR390_WriteByte(uint8_t reg, uint8_t value)
{
    I2C_Write_Byte(reg, value);
}

void LTR390_init(void)
{
    DEV_I2C_Set_SlaveAddress(LTR390_ADDRESS);
    if (I2C_Result_Byte(LTR390_ReadByte(LTR390_PART_ID)) != PART_ID_VALUE)
        printf("read ID error!,Check the hardware...");
    LTR390_WriteByte(LTR390_MAIN_CTRL, MAIN_CTRL_UVS_ON);
    LTR390_WriteByte(LTR390_ALS_UVS_MEAS_RATE, LTR390_MEAS_RATE_SETTING);
    LTR390_WriteByte(LTR390_ALS_UVS_GAIN, LTR390_GAIN_SETTING);
}

void LTR390_rest(void)
{
    DEV_I2C_Set_SlaveAddress(LTR390_ADDRESS);
    LTR390_WriteByte(LTR390_MAIN_CTRL, MAIN_CTRL_STANDBY);
}

void UVS_value(void)
{
    DEV_I2C_Set_SlaveAddress(LTR390_ADDRESS);
    uint8_t data[LTR390_UVS_DATA_BYTES];
    for (int i = 0; i < LTR390_UVS_DATA_BYTES; i++)
        data[i] = I2C_Result_Byte(LTR390_ReadByte(LTR390_UVS_DATA_0 + i));
    uv = LTR390_UVS_Count(data);
}

bool LTR390_Read_UVS_Sample(uint8_t data[LTR390_UVS_DATA_BYTES], int32_t *count)
{
    DEV_I2C_Set_SlaveAddress(LTR390_ADDRESS);
    // A short read counts as a failure too, and *count then keeps its old value.
    if (I2C_Read_Block(LTR390_UVS_DATA_0, data, LTR390_UVS_DATA_BYTES) != LTR390_UVS_DATA_BYTES)
        return false;
    *count = LTR390_UVS_Count(data);
    return true;
}

void LTR390_Reset_State(void)
{
    uv = 0;
}

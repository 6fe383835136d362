/* I2C bus 1: the one current device and thin wrappers, one lgpio call each, whose outcomes go to
 * the fault tracking. */
#include "DEV_Config.h"

#include <cstdio>

#include "DEV_Fault_Tracking.h"

#include <lgpio.h>

int32_t I2C_Handle;

static const int I2C_BUS = 1;
static const int I2C_FLAGS = 0;

/* One handle per address, opened at its first selection and kept, so that the five selections
 * of every report cycle never pile up handles. A failed open is tried again next time. */
static int32_t DEV_I2C_Handles[256];
static bool DEV_I2C_Opened[256];
/* The address behind I2C_Handle, for the fault tracking */
static uint8_t DEV_I2C_Address;

void DEV_I2C_Set_SlaveAddress(uint8_t address)
{
    DEV_I2C_Address = address;
    if (!DEV_I2C_Opened[address]) {
        int32_t handle = lgI2cOpen(I2C_BUS, address, I2C_FLAGS);
        DEV_Fault_Open_Result(address, handle);
        if (handle >= 0) {
            DEV_I2C_Handles[address] = handle;
            DEV_I2C_Opened[address] = true;
        }
        I2C_Handle = handle;
        return;
    }
    I2C_Handle = DEV_I2C_Handles[address];
}

void DEV_I2C_Close_All(void)
{
    for (int address = 0; address < 256; address++) {
        if (DEV_I2C_Opened[address])
            lgI2cClose(DEV_I2C_Handles[address]);
        DEV_I2C_Opened[address] = false;
        DEV_I2C_Handles[address] = 0;
    }
    I2C_Handle = 0;
    DEV_I2C_Address = 0;
}

void DEV_I2C_Init(uint8_t address)
{
    puts("DEV I2C Device\r");
    DEV_I2C_Set_SlaveAddress(address);
}

/* Passes a transfer's outcome to the fault tracking and returns it. */
static int32_t DEV_I2C_Outcome(const char *operation, int reg, int32_t result)
{
    DEV_Fault_Transfer_Result(DEV_I2C_Address, operation, reg, result);
    return result;
}

void I2C_Write_Byte(uint8_t reg, uint8_t value)
{
    DEV_I2C_Outcome("write", reg, lgI2cWriteByteData(I2C_Handle, reg, value));
}

void I2C_Write_Word(uint8_t reg, uint16_t value)
{
    DEV_I2C_Outcome("word write", reg, lgI2cWriteWordData(I2C_Handle, reg, value));
}

void I2C_Write_NByte(const uint8_t *data, uint16_t length)
{
    DEV_I2C_Outcome("write", length ? data[0] : -1,
                    lgI2cWriteDevice(I2C_Handle, (const char *)data, length));
}

uint8_t I2C_Result_Byte(int32_t result)
{
    return (uint8_t)result;
}

uint16_t I2C_Result_Word(int32_t result)
{
    return (uint16_t)result;
}

int32_t I2C_Read_Byte(uint8_t reg)
{
    return DEV_I2C_Outcome("read", reg, lgI2cReadByteData(I2C_Handle, reg));
}

int32_t I2C_Read_Word(uint8_t reg)
{
    return DEV_I2C_Outcome("word read", reg, lgI2cReadWordData(I2C_Handle, reg));
}

void I2C_Read_NByte(uint8_t reg, uint8_t *buffer, uint8_t length)
{
    (void)I2C_Read_Block(reg, buffer, length);
}

int32_t I2C_Read_Block(uint8_t reg, uint8_t *buffer, uint8_t length)
{
    return DEV_I2C_Outcome("block read", reg,
                           lgI2cReadI2CBlockData(I2C_Handle, reg, (char *)buffer, length));
}

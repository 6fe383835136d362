/* SPI and UART entry points: the sensor board has no device on either, so they do nothing. */
#include "DEV_Config.h"

void *UART_Device;

void DEV_SPI_Init(void)
{
}

void DEV_SPI_WriteByte(uint8_t value)
{
    (void)value;
}

void DEV_SPI_Write_nByte(const uint8_t *data, uint32_t length)
{
    (void)data;
    (void)length;
}

void DEV_UART_Init(void *device)
{
    UART_Device = device;
}

void UART_Write_Byte(uint8_t value)
{
    (void)value;
}

/* Nothing is received; no caller looks at the result. */
uint8_t UART_Read_Byte(void)
{
    return 0;
}

void UART_Set_Baudrate(uint32_t baud)
{
    (void)baud;
}

void UART_Write_nByte(const uint8_t *data, uint32_t length)
{
    (void)data;
    (void)length;
}

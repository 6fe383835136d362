/* The lgpio functions that envmon uses, with the library's own signatures and error codes.
 * The simulated board implements them; on a Pi the real library's header is used instead. */
#ifndef ENVMON_SIM_LGPIO_H
#define ENVMON_SIM_LGPIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LG_OKAY 0
#define LG_BAD_HANDLE -5
#define LG_I2C_OPEN_FAILED -26
#define LG_BAD_I2C_BUS -29
#define LG_BAD_I2C_ADDR -30
#define LG_BAD_I2C_FLAGS -32
#define LG_BAD_I2C_PARAM -39
#define LG_I2C_WRITE_FAILED -41
#define LG_I2C_READ_FAILED -42
#define LG_BAD_GPIO_NUMBER -73
#define LG_BAD_WRITE -77
#define LG_CANNOT_OPEN_CHIP -78
#define LG_GPIO_BUSY -79
#define LG_GPIO_NOT_ALLOCATED -80
#define LG_NOT_A_GPIOCHIP -81
#define LG_BAD_GPIOCHIP -89

#define LG_SET_INPUT 512
#define LG_SET_OUTPUT 1024

int lgGpiochipOpen(int gpioDev);
int lgGpiochipClose(int handle);
int lgGpioClaimInput(int handle, int lFlags, int gpio);
int lgGpioClaimOutput(int handle, int lFlags, int gpio, int level);
int lgGpioRead(int handle, int gpio);
int lgGpioWrite(int handle, int gpio, int level);

int lgI2cOpen(int i2cDev, int i2cAddr, int i2cFlags);
int lgI2cClose(int handle);
int lgI2cReadByteData(int handle, int i2cReg);
int lgI2cWriteByteData(int handle, int i2cReg, int byteVal);
int lgI2cReadWordData(int handle, int i2cReg);
int lgI2cWriteWordData(int handle, int i2cReg, int wordVal);
int lgI2cWriteDevice(int handle, const char *txBuf, int count);
int lgI2cReadI2CBlockData(int handle, int i2cReg, char *rxBuf, int count);

void lguSleep(double sleepSecs);
/* Nanoseconds since the epoch on the board's clock */
uint64_t lguTimestamp(void);
/* The library's text for one of its error codes */
const char *lguErrorText(int error);

#ifdef __cplusplus
}
#endif

#endif

/* Board access layer: bring-up, delays, the one current I2C device, the GPIO lines and the
 * backlight PWM, and the inactive SPI and UART entry points. */
#ifndef DEV_CONFIG_H
#define DEV_CONFIG_H

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdint>

/* lgpio handles: the GPIO chip opened at bring-up, and the current I2C device (or the negative
 * lgpio code of its failed open). */
extern int32_t GPIO_Handle;
extern int32_t I2C_Handle;

/* Set by the SIGINT handler; acted upon by DEV_Exit_If_Requested at the next safe point. */
extern volatile sig_atomic_t DEV_Exit_Requested;
/* Set while the main thread is where a SIGINT must not wait for the call it is in to end: asleep
 * in a delay (lguSleep sleeps to its end, up to 300 ms in a lux measurement) or inside a write of
 * standard output (a write that blocks never looks at a flag). The handler then jumps back to
 * DEV_Exit_Jump, out of the sleep or the write, and the exit path follows. */
extern volatile sig_atomic_t DEV_Exit_At_Once;
extern sigjmp_buf DEV_Exit_Jump;

int DEV_ModuleInit(void);
void DEV_ModuleExit(void);
void DEV_Delay_ms(uint32_t milliseconds);
void GPIO_Config(void);

/* If standard output has failed: exits with status 1 (the failure is already on stderr). If
 * SIGINT has arrived: one attempt, without waiting, to write what standard output still holds and
 * the exit line, then the board torn down and status 0. Called around every delay, at the top of
 * every report cycle, in the halt and wherever SIGINT interrupts a write, an open or a read. */
void DEV_Exit_If_Requested(void);
/* The board layer's part of the SIGINT handler, async-signal-safe: a signal taken by another
 * thread is passed on to the main thread; one that finds the main thread asleep in a delay ends
 * the program there and then. */
void DEV_Exit_On_Signal(void);

/* Bring-up from given files, so that tests can use fixtures; the program reads /proc/cpuinfo and
 * /etc/issue. */
int DEV_ModuleInit_Files(const char *cpuinfo_path, const char *issue_path);
/* 1 when the file mentions a Raspberry Pi 5, 0 when it does not, -1 when it cannot be read. */
int DEV_Model_Is_Pi5(const char *cpuinfo_path);
/* The operating-system check's answers: the first word begins as "Raspbian" does, another word,
 * or no word at all (unreadable, empty, no space, four characters or fewer). */
#define DEV_SYSTEM_RASPBIAN 82
#define DEV_SYSTEM_OTHER 74
#define DEV_SYSTEM_UNKNOWN (-1)
/* The operating-system check on the given file: one of the three answers above. */
int DEV_Equipment_Testing_File(const char *issue_path);
/* The issue file's first word fits this buffer with the space after it (up to 31 characters). */
#define DEV_ISSUE_WORD_CAPACITY 32
/* The start of the issue file, at most `size` bytes, read without waiting: the count, or -1 when
 * it cannot be opened or is not a regular file. */
int DEV_Issue_Start(const char *issue_path, char *buffer, int size);
/* The length of the first word when a space ends it within `length` bytes of text, else -1. */
int DEV_Issue_Word_Length(const char *text, int length);
/* What a first word (its space after it) tells: DEV_SYSTEM_RASPBIAN, DEV_SYSTEM_OTHER, or
 * DEV_SYSTEM_UNKNOWN for a word of four characters or fewer. */
int DEV_System_Of_Word(const char *word, int length);

/* Every global of the board layer back to its start value, and the kept I2C handles closed and
 * forgotten: a process that installs a new board (a test, a fuzz input) starts as a fresh one. */
void DEV_Reset_State(void);

/* I2C bus 1 */
void DEV_I2C_Init(uint8_t address);
void DEV_I2C_Set_SlaveAddress(uint8_t address);
void I2C_Write_Byte(uint8_t reg, uint8_t value);
void I2C_Write_Word(uint8_t reg, uint16_t value);
void I2C_Write_NByte(const uint8_t *data, uint16_t length);
int32_t I2C_Read_Byte(uint8_t reg);
int32_t I2C_Read_Word(uint8_t reg);
void I2C_Read_NByte(uint8_t reg, uint8_t *buffer, uint8_t length);
/* One burst of `length` bytes from `reg` on: the count read, or lgpio's negative code. */
int32_t I2C_Read_Block(uint8_t reg, uint8_t *buffer, uint8_t length);
/* A read's result narrowed to the register's width. lgpio answers a failed read with a negative
 * code, passed on unchanged, so it reads as that code's low bits: LG_BAD_HANDLE (-5) as 0xFB,
 * LG_I2C_READ_FAILED (-42) as 0xD6. */
uint8_t I2C_Result_Byte(int32_t result);
uint16_t I2C_Result_Word(int32_t result);
/* Closes every kept handle and forgets it, so the next selection opens afresh. */
void DEV_I2C_Close_All(void);

/* GPIO lines of the chip behind GPIO_Handle */
void DEV_GPIO_Mode(uint16_t pin, uint16_t mode);
void DEV_Digital_Write(uint16_t pin, uint8_t value);
uint8_t DEV_Digital_Read(uint16_t pin);

/* Duty setting of BL_PWM: line 18 is high for (pwm_dule >> 4) of every 65 steps. Read afresh at
 * every step, so another thread may change it at any time. */
extern std::atomic<uint16_t> pwm_dule;
/* pwm_dule's start value */
#define PWM_DULE_START 100
/* Software PWM on line 18 in steps of 1 ms; never returns, so it wants a thread of its own (it
 * fits pthread_create). The line must already be claimed as an output. */
[[noreturn]] void *BL_PWM(void *context);

/* SPI and UART: entry points without a device behind them */
extern void *UART_Device;
void DEV_SPI_Init(void);
void DEV_SPI_WriteByte(uint8_t value);
void DEV_SPI_Write_nByte(const uint8_t *data, uint32_t length);
void DEV_UART_Init(void *device);
void UART_Write_Byte(uint8_t value);
uint8_t UART_Read_Byte(void);
void UART_Set_Baudrate(uint32_t baud);
void UART_Write_nByte(const uint8_t *data, uint32_t length);

#endif

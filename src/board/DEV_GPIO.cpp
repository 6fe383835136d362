/* GPIO lines on the chip opened at bring-up, and the software PWM for a display backlight. */
#include "DEV_Config.h"

#include <lgpio.h>

std::atomic<uint16_t> pwm_dule{PWM_DULE_START};

/* DEV_GPIO_Mode's modes that mean input: 0, and lgpio's LG_SET_INPUT. */
static const uint16_t MODE_INPUT = 0;
static const uint16_t MODE_SET_INPUT = 0x200;
static const int LINE_FLAGS = 0;

static const int BL_PIN = 18;
/* Counter values 0 to 64: a period of 65 steps of 1 ms each. */
static const uint16_t PWM_LAST_STEP = 64;
static const double PWM_STEP_SECONDS = 0.001;

void DEV_GPIO_Mode(uint16_t pin, uint16_t mode)
{
    if (mode == MODE_INPUT || mode == MODE_SET_INPUT)
        lgGpioClaimInput(GPIO_Handle, LINE_FLAGS, pin);
    else
        lgGpioClaimOutput(GPIO_Handle, LINE_FLAGS, pin, 0);
}

void DEV_Digital_Write(uint16_t pin, uint8_t value)
{
    lgGpioWrite(GPIO_Handle, pin, value);
}

/* 0 or 1; a negative lgpio code comes out as its low byte (-1 as 255). */
uint8_t DEV_Digital_Read(uint16_t pin)
{
    return (uint8_t)lgGpioRead(GPIO_Handle, pin);
}

void *BL_PWM(void *context)
{
    (void)context;
    uint16_t step = 0;
    for (;;) {
        if (step > PWM_LAST_STEP)
            step = 0;
        lguSleep(PWM_STEP_SECONDS);
        uint16_t threshold = pwm_dule.load() >> 4;
        lgGpioWrite(GPIO_Handle, BL_PIN, step < threshold ? 1 : 0);
        step++;
    }
}

/* TSL2591: register access through the COMMAND byte, gain and integration time, lux with a gain
 * back-off on saturation, interrupt thresholds and raw counts. */
#include "TSL2591.h"

#include <cstdio>

#include "DEV_Config.h"
#include "TSL2591_Lux.h"

uint8_t TSL2591_Gain;
uint8_t TSL2591_Time;

/* ENABLE: NPIEN, AIEN, AEN and PON */
static const uint8_t ENABLE_POWERON = 0x93;
static const uint8_t ENABLE_POWEROFF = 0x00;
static const uint8_t CONTROL_AGAIN_MASK = 0x30;
static const uint8_t CONTROL_ATIME_MASK = 0x07;
/* APERS 0001: any value outside the thresholds interrupts */
static const uint8_t PERSIST_ANY = 0x01;
static const uint8_t SF_DATA = 0x13;

/* Counts at which a channel has saturated: 100 ms integrates to less than the 16-bit full scale */
static const uint16_t MAX_COUNT_100MS = 0x8FFF;
static const uint16_t MAX_COUNT = 0xFFFF;
/* The back-off reads its channel pair at most this often: the sensor is off while it does, so a
 * count of 0 would never change. */
static const int BACKOFF_READS = 10;

static uint8_t TSL2591_Read_Byte(uint8_t reg)
{
    return I2C_Result_Byte(I2C_Read_Byte(reg | TSL2591_COMMAND_BIT));
}

static uint16_t TSL2591_Read_Word(uint8_t reg)
{
    return I2C_Result_Word(I2C_Read_Word(reg | TSL2591_COMMAND_BIT));
}

static void TSL2591_Write_Byte(uint8_t reg, uint8_t value)
{
    I2C_Write_Byte(reg | TSL2591_COMMAND_BIT, value);
}

void TSL2591_Enable(void)
{
    TSL2591_Write_Byte(TSL2591_ENABLE, ENABLE_POWERON);
}

void TSL2591_Disable(void)
{
    TSL2591_Write_Byte(TSL2591_ENABLE, ENABLE_POWEROFF);
}

uint8_t TSL2591_Get_Gain(void)
{
    TSL2591_Gain = TSL2591_Read_Byte(TSL2591_CONTROL) & CONTROL_AGAIN_MASK;
    return TSL2591_Gain;
}

/* Rewrites one field of CONTROL, keeping the other. */
static void TSL2591_Update_Control(uint8_t field_mask, uint8_t value)
{
    uint8_t control = TSL2591_Read_Byte(TSL2591_CONTROL);
    control = (control & (uint8_t)~field_mask) | value;
    TSL2591_Write_Byte(TSL2591_CONTROL, control);
}

void TSL2591_Set_Gain(uint8_t gain)
{
    if (gain != LOW_AGAIN && gain != MEDIUM_AGAIN && gain != HIGH_AGAIN && gain != MAX_AGAIN) {
        puts("Gain Parameter Error\r");
        return;
    }
    TSL2591_Update_Control(CONTROL_AGAIN_MASK, gain);
    TSL2591_Gain = gain;
}

uint8_t TSL2591_Get_IntegralTime(void)
{
    TSL2591_Time = TSL2591_Read_Byte(TSL2591_CONTROL) & CONTROL_ATIME_MASK;
    return TSL2591_Time;
}

void TSL2591_Set_IntegralTime(uint8_t time)
{
    if (time > ATIME_600MS) {
        puts("Integral Time Parameter Error\r");
        return;
    }
    TSL2591_Update_Control(CONTROL_ATIME_MASK, time);
    TSL2591_Time = time;
}

uint16_t TSL2591_Read_Channel0(void)
{
    return TSL2591_Read_Word(TSL2591_C0DATAL);
}

uint16_t TSL2591_Read_Channel1(void)
{
    return TSL2591_Read_Word(TSL2591_C1DATAL);
}

uint8_t TSL2591_Init(void)
{
    DEV_I2C_Set_SlaveAddress(TSL2591_ADDRESS);
    TSL2591_Enable();
    TSL2591_Set_Gain(MEDIUM_AGAIN);
    TSL2591_Set_IntegralTime(ATIME_200MS);
    TSL2591_Write_Byte(TSL2591_PERSIST, PERSIST_ANY);
    TSL2591_Disable();
    return 0;
}

void TSL2591_rest(void)
{
    DEV_I2C_Set_SlaveAddress(TSL2591_ADDRESS);
    TSL2591_Disable();
}

/* Switches the sensor on for one integration time and 100 ms more, reads with `read`, and clears
 * the interrupts with the sensor off again. */
static void TSL2591_Measure(void (*read)(void *), void *context)
{
    DEV_I2C_Set_SlaveAddress(TSL2591_ADDRESS);
    TSL2591_Enable();
    /* one integration time and 100 ms more */
    for (int i = 0; i < TSL2591_Time + 2; i++)
        DEV_Delay_ms(100);
    read(context);
    TSL2591_Disable();
    TSL2591_Enable();
    TSL2591_Write_Byte(TSL2591_SF_CLEAR_INTERRUPTS, SF_DATA);
    TSL2591_Disable();
}

static uint16_t TSL2591_Max_Count(void)
{
    return TSL2591_Time == ATIME_100MS ? MAX_COUNT_100MS : MAX_COUNT;
}

typedef struct {
    uint16_t channel_0;
    uint16_t channel_1;
} TSL2591_Channels;

static void TSL2591_Read_Channels(void *context)
{
    TSL2591_Channels *channels = (TSL2591_Channels *)context;
    channels->channel_0 = TSL2591_Read_Channel0();
    channels->channel_1 = TSL2591_Read_Channel1();
}

uint16_t TSL2591_Read_Lux(void)
{
    TSL2591_Channels channels;
    TSL2591_Measure(TSL2591_Read_Channels, &channels);
    uint16_t channel_0 = channels.channel_0;
    uint16_t channel_1 = channels.channel_1;

    uint16_t max_count = TSL2591_Max_Count();
    if (channel_0 >= max_count || channel_1 >= max_count) {
        uint8_t gain = TSL2591_Get_Gain();
        if (gain == LOW_AGAIN) {
            printf("Numerical overflow!/r/n");
            return 0;
        }
        TSL2591_Set_Gain(gain - MEDIUM_AGAIN);
        int reads = 0;
        do {
            channel_0 = TSL2591_Read_Channel0();
            channel_1 = TSL2591_Read_Channel1();
            reads++;
        } while ((channel_0 == 0 || channel_1 == 0) && reads < BACKOFF_READS);
        DEV_Delay_ms(100);
    }
    return TSL2591_Lux_From_Counts(channel_0, channel_1, TSL2591_Gain, TSL2591_Time);
}

typedef struct {
    uint8_t *data;
    int32_t result;
} TSL2591_Burst;

static void TSL2591_Read_Burst(void *context)
{
    TSL2591_Burst *burst = (TSL2591_Burst *)context;
    burst->result = I2C_Read_Block(TSL2591_C0DATAL | TSL2591_COMMAND_BIT, burst->data, 4);
}

bool TSL2591_Read_Lux_Sample(uint8_t data[4], uint16_t *lux, bool *saturated)
{
    TSL2591_Burst burst = {data, 0};
    TSL2591_Measure(TSL2591_Read_Burst, &burst);
    if (burst.result != 4)
        return false;
    const uint16_t channel_0 = (uint16_t)(data[1] << 8 | data[0]);
    const uint16_t channel_1 = (uint16_t)(data[3] << 8 | data[2]);
    const uint16_t max_count = TSL2591_Max_Count();
    *saturated = channel_0 >= max_count || channel_1 >= max_count;
    if (*saturated) {
        const uint8_t gain = TSL2591_Get_Gain();
        if (gain != LOW_AGAIN)
            TSL2591_Set_Gain(gain - MEDIUM_AGAIN);
        return true;
    }
    *lux = TSL2591_Lux_From_Counts(channel_0, channel_1, TSL2591_Gain, TSL2591_Time);
    return true;
}

void TSL2591_SET_InterruptThreshold(uint16_t low, uint16_t high)
{
    TSL2591_Enable();
    TSL2591_Write_Byte(TSL2591_AILTL, low & 0xFF);
    TSL2591_Write_Byte(TSL2591_AILTL + 1, low >> 8);
    TSL2591_Write_Byte(TSL2591_AILTL + 2, high & 0xFF);
    TSL2591_Write_Byte(TSL2591_AILTL + 3, high >> 8);
    /* the no-persist interrupt is held off: it can fire only outside 0 to 65535 */
    TSL2591_Write_Byte(TSL2591_NPAILTL, 0x00);
    TSL2591_Write_Byte(TSL2591_NPAILTL + 1, 0x00);
    TSL2591_Write_Byte(TSL2591_NPAILTL + 2, 0xFF);
    TSL2591_Write_Byte(TSL2591_NPAILTL + 3, 0xFF);
    TSL2591_Disable();
}

static uint16_t TSL2591_Clamp_Count(int32_t count)
{
    if (count < 0)
        return 0;
    if (count > MAX_COUNT)
        return MAX_COUNT;
    return (uint16_t)count;
}

void TSL2591_SET_LuxInterrupt(uint16_t low_lux, uint16_t high_lux)
{
    double counts_per_lux = TSL2591_Counts_Per_Lux_At(TSL2591_Gain, TSL2591_Time);
    int32_t channel_1 = TSL2591_Read_Channel1();
    /* the lux formula solved for channel 0, the band narrowed by one count at each end */
    int32_t high = (int32_t)(high_lux * counts_per_lux) + 2 * channel_1 - 1;
    int32_t low = (int32_t)(low_lux * counts_per_lux) + 2 * channel_1 + 1;
    TSL2591_SET_InterruptThreshold(TSL2591_Clamp_Count(low), TSL2591_Clamp_Count(high));
}

uint32_t TSL2591_Read_FullSpectrum(void)
{
    TSL2591_Enable();
    uint32_t full = (uint32_t)TSL2591_Read_Channel1() << 16;
    full |= TSL2591_Read_Channel0();
    TSL2591_Disable();
    return full;
}

uint16_t TSL2591_Read_Infrared(void)
{
    TSL2591_Enable();
    uint16_t infrared = TSL2591_Read_Channel1();
    TSL2591_Disable();
    return infrared;
}

uint32_t TSL2591_Read_Visible(void)
{
    TSL2591_Enable();
    uint16_t channel_1 = TSL2591_Read_Channel1();
    uint16_t channel_0 = TSL2591_Read_Channel0();
    TSL2591_Disable();
    /* channel 0 sees visible and infrared light, channel 1 infrared alone */
    if (channel_1 > channel_0)
        return 0;
    return (uint32_t)(channel_0 - channel_1);
}

void TSL2591_Reset_State(void)
{
    TSL2591_Gain = 0;
    TSL2591_Time = 0;
}

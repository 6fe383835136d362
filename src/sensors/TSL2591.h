/* TSL2591 ambient light sensor at 0x29. */
#ifndef TSL2591_H
#define TSL2591_H

#include <cstdint>

#define TSL2591_ADDRESS 0x29

/* Registers (datasheet names); every access goes through the COMMAND byte, register | 0xA0 */
#define TSL2591_COMMAND_BIT 0xA0   /* CMD set, TRANSACTION 01: normal operation */
#define TSL2591_ENABLE 0x00
#define TSL2591_CONTROL 0x01
#define TSL2591_AILTL 0x04         /* ALS interrupt thresholds, 0x04 to 0x07 */
#define TSL2591_NPAILTL 0x08       /* no-persist ALS interrupt thresholds, 0x08 to 0x0B */
#define TSL2591_PERSIST 0x0C
#define TSL2591_ID 0x12
#define TSL2591_ID_VALUE 0x50
#define TSL2591_C0DATAL 0x14       /* channel 0: visible and infrared */
#define TSL2591_C1DATAL 0x16       /* channel 1: infrared */
/* Special function: clear the ALS and the no-persist ALS interrupt */
#define TSL2591_SF_CLEAR_INTERRUPTS 0xE7

/* Gain codes, the AGAIN field of CONTROL */
#define LOW_AGAIN 0x00
#define MEDIUM_AGAIN 0x10
#define HIGH_AGAIN 0x20
#define MAX_AGAIN 0x30

/* Integration time codes, the ATIME field of CONTROL: (code + 1) x 100 ms */
#define ATIME_100MS 0x00
#define ATIME_200MS 0x01
#define ATIME_600MS 0x05

/* The gain and integration time codes last written to or read from the sensor */
extern uint8_t TSL2591_Gain;
extern uint8_t TSL2591_Time;

uint8_t TSL2591_Init(void);
/* ENABLE to 0x00: oscillator and ADC off, interrupts off */
void TSL2591_rest(void);
void TSL2591_Enable(void);
void TSL2591_Disable(void);
uint8_t TSL2591_Get_Gain(void);
void TSL2591_Set_Gain(uint8_t gain);
uint8_t TSL2591_Get_IntegralTime(void);
void TSL2591_Set_IntegralTime(uint8_t time);
uint16_t TSL2591_Read_Channel0(void);
uint16_t TSL2591_Read_Channel1(void);

uint16_t TSL2591_Read_Lux(void);
/* The same measurement with both channels in one burst from C0DATAL (C0DATAL, C0DATAH, C1DATAL,
 * C1DATAH into `data`). A saturated channel gives no lux: *saturated is set and the gain is
 * stepped down for the next measurement. False when a transfer fails. */
bool TSL2591_Read_Lux_Sample(uint8_t data[4], uint16_t *lux, bool *saturated);
void TSL2591_SET_InterruptThreshold(uint16_t low, uint16_t high);
void TSL2591_SET_LuxInterrupt(uint16_t low_lux, uint16_t high_lux);
uint32_t TSL2591_Read_FullSpectrum(void);
uint16_t TSL2591_Read_Infrared(void);
uint32_t TSL2591_Read_Visible(void);
/* The caches above back to their start values */
void TSL2591_Reset_State(void);

#endif

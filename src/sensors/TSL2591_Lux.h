/* TSL2591 lux from the two channel counts, the gain and the integration time: no bus, no globals. */
#ifndef TSL2591_LUX_H
#define TSL2591_LUX_H

#include <cstdint>

/* Counts per lux at a gain code (the AGAIN field) and an integration time code (ATIME). */
double TSL2591_Counts_Per_Lux_At(uint8_t gain, uint8_t time);
/* lux = (ch0 - 2 ch1) / counts per lux, truncated and clamped to 0..65535 */
uint16_t TSL2591_Lux_From_Counts(uint16_t channel_0, uint16_t channel_1, uint8_t gain,
                                 uint8_t time);

#endif

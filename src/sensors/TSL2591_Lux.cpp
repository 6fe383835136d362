/* The TSL2591's lux formula. */
#include "TSL2591_Lux.h"

#include "TSL2591.h"

/* lux = (ch0 - 2 ch1) / (integration time in ms x gain factor / LUX_DF) */
static const double LUX_DF = 762.0;
static const int32_t LUX_MAX = 65535;

double TSL2591_Counts_Per_Lux_At(uint8_t gain, uint8_t time)
{
    double gain_factor = 1.0;
    if (gain == MEDIUM_AGAIN)
        gain_factor = 25.0;
    else if (gain == HIGH_AGAIN)
        gain_factor = 428.0;
    else if (gain == MAX_AGAIN)
        gain_factor = 9876.0;
    // Code 1 is 200 ms; with MEDIUM_AGAIN that makes 200 x 25 / 762, about 6.56 counts per lux.
    int32_t time_ms = (time + 1) * 100;
    return (time_ms * gain_factor) / LUX_DF;
}

uint16_t TSL2591_Lux_From_Counts(uint16_t channel_0, uint16_t channel_1, uint8_t gain,
                                 uint8_t time)
{
    int32_t numerator = (int32_t)channel_0 - 2 * (int32_t)channel_1;
    int32_t lux = (int32_t)(numerator / TSL2591_Counts_Per_Lux_At(gain, time));
    // Negative once channel 1 exceeds half of channel 0 by enough to survive truncation.
    if (lux < 0)
        return 0;
    // At LOW_AGAIN and 100 ms, 65535 counts against 0 would come to 499376 lux.
    if (lux > LUX_MAX)
        return LUX_MAX;
    return (uint16_t)lux;
}

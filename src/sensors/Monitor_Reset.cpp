/* One reset over every unit that keeps state for the process. */
#include "Monitor_Reset.h"

#include "DEV_Config.h"
#include "Sensor_Cycle.h"
#include "Sensor_Parts.h"

void Monitor_Reset_State(void)
{
    DEV_Reset_State();
    for (const Sensor_Part &part : SENSOR_PARTS)
        part.reset_state();
    Sensor_Cycle_Reset_State();
}

/* The board layer's process-wide state back to its start. */
#include "DEV_Config.h"
#include "DEV_Output.h"
#include "DEV_Fault_Tracking.h"

void DEV_Reset_State(void)
{
    DEV_I2C_Close_All();
    DEV_Fault_Reset_State();
    GPIO_Handle = 0;
    DEV_Exit_Requested = 0;
    DEV_Exit_At_Once = 0;
    DEV_Output_Failed = 0;
    pwm_dule = PWM_DULE_START;
    UART_Device = NULL;
}

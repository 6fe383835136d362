/* envmon: reads the sensor board for ever and prints one report block per cycle. */
#include <csignal>
#include <cstdio>

#include "BME280.h"
#include "DEV_Config.h"
#include "DEV_Output.h"
#include "ICM20948.h"
#include "LTR390.h"
#include "SGP40.h"
#include "TSL2591.h"

MotionSensorType enMotionSensorType;
ImuAngles stAngles;
ImuAxes stGyroRawData;
ImuAxes stAccelRawData;
ImuAxes stMagnRawData;

/* Records the signal: stdio is not async-signal-safe, so the main thread prints the exit line at
 * its next safe point, or at once when the signal finds it asleep. */
static void Handler(int signo)
{
    (void)signo;
    DEV_Exit_Requested = 1;
    DEV_Exit_On_Signal();
}

static void print_report(uint16_t lux)
{
    puts("\r\n /-------------------------------------------------------------/ \r");
    printf("\r\n pressure : %7.2fhPa\r\n", pres_raw[0]);
    /* U+2103 DEGREE CELSIUS and U+FF05 FULLWIDTH PERCENT SIGN, as UTF-8 */
    printf("\r\n temp :%7.2f\xE2\x84\x83\r\n", pres_raw[1]);
    printf("\r\n hum :%7.2f\xEF\xBC\x85\r\n", pres_raw[2]);
    printf("\r\n Lux = %d\r\n", lux);
    printf("\r\n UVS: %d\r\n", uv);
    printf("\r\n gas : %d\r\n", gas);
    printf("\r\n Roll: %.2f Pitch: %.2f Yaw: %.2f \r\n", stAngles.fRoll, stAngles.fPitch,
           stAngles.fYaw);
    printf("\r\n Acceleration: X: %d Y: %d Z: %d \r\n", stAccelRawData.s16X, stAccelRawData.s16Y,
           stAccelRawData.s16Z);
    printf("\r\n Gyroscope: X: %d Y: %d Z: %d \r\n", stGyroRawData.s16X, stGyroRawData.s16Y,
           stGyroRawData.s16Z);
    printf("\r\n Magnetic: X: %d Y: %d Z: %d \r\n", stMagnRawData.s16X, stMagnRawData.s16Y,
           stMagnRawData.s16Z);
    /* A block reaches a pipe or a journal as soon as it is complete. */
    fflush(stdout);
}

int main(void)
{
    /* Without SA_RESTART, so that a write, open or read that SIGINT interrupts returns and the
     * exit path follows, rather than waiting on. */
    struct sigaction interrupt = {};
    interrupt.sa_handler = Handler;
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGINT, &interrupt, NULL);
    DEV_Output_Stdout();
    DEV_ModuleInit();
    BME280_Init();
    TSL2591_Init();
    LTR390_init();
    SGP40_init();
    imuInit(&enMotionSensorType);

    for (;;) {
        DEV_Exit_If_Requested();
        BME280_value();
        uint16_t lux = TSL2591_Read_Lux();
        UVS_value();
        SGP40_value();
        imuDataGet(&stAngles, &stGyroRawData, &stAccelRawData, &stMagnRawData);
        print_report(lux);
    }
}

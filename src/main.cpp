/* envmon: reads the sensor board for ever and prints one report block per cycle. */
#include <csignal>
#include <cstdio>

#include "DEV_Config.h"
#include "DEV_Output.h"
#include "Sensor_Cycle.h"

/* Records the signal: stdio is not async-signal-safe, so the main thread prints the exit line at
 * its next safe point, or at once when the signal finds it asleep. */
static void Handler(int signo)
{
    (void)signo;
    DEV_Exit_Requested = 1;
    DEV_Exit_On_Signal();
}

static void print_report(const Sensor_Readings *r)
{
    puts("\r\n /-------------------------------------------------------------/ \r");
    printf("\r\n pressure : %7.2fhPa\r\n", r->pressure_hpa);
    /* U+2103 DEGREE CELSIUS and U+FF05 FULLWIDTH PERCENT SIGN, as UTF-8 */
    printf("\r\n temp :%7.2f\xE2\x84\x83\r\n", r->temperature_c);
    printf("\r\n hum :%7.2f\xEF\xBC\x85\r\n", r->humidity_pct);
    printf("\r\n Lux = %d\r\n", r->lux);
    printf("\r\n UVS: %d\r\n", r->uv);
    printf("\r\n gas : %d\r\n", r->gas);
    printf("\r\n Roll: %.2f Pitch: %.2f Yaw: %.2f \r\n", r->angles.fRoll, r->angles.fPitch,
           r->angles.fYaw);
    printf("\r\n Acceleration: X: %d Y: %d Z: %d \r\n", r->accel.s16X, r->accel.s16Y,
           r->accel.s16Z);
    printf("\r\n Gyroscope: X: %d Y: %d Z: %d \r\n", r->gyro.s16X, r->gyro.s16Y, r->gyro.s16Z);
    printf("\r\n Magnetic: X: %d Y: %d Z: %d \r\n", r->magn.s16X, r->magn.s16Y, r->magn.s16Z);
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
    Sensor_Setup();

    for (;;) {
        DEV_Exit_If_Requested();
        Sensor_Readings readings;
        Sensor_Cycle(&readings, SGP40_Default_Compensation);
        print_report(&readings);
    }
}

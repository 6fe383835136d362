/* LTR390 UV sensor at 0x53. */
#ifndef LTR390_H
#define LTR390_H

#include <cstdint>

#define LTR390_ADDRESS 0x53

/* Registers (datasheet names) */
#define LTR390_MAIN_CTRL 0x00
#define LTR390_ALS_UVS_MEAS_RATE 0x04
#define LTR390_ALS_UVS_GAIN 0x05
#define LTR390_PART_ID 0x06
#define LTR390_PART_NUMBER 0xB0     /* PART_ID bits 7:4; bits 3:0 are the revision */
#define LTR390_PART_NUMBER_MASK 0xF0
#define LTR390_UVS_DATA_0 0x10  /* UV count, bits 7:0; 0x11 bits 15:8, 0x12 bits 23:16 */
#define LTR390_UVS_DATA_BYTES 3

/* What the set-up writes: ALS_UVS_MEAS_RATE 20-bit result (400 ms conversion), one measurement
 * every 2000 ms; ALS_UVS_GAIN gain range 3 */
#define LTR390_MEAS_RATE_SETTING 0x06
#define LTR390_GAIN_SETTING 0x01
/* The gain an ALS_UVS_GAIN value selects (1, 3, 6, 9, 18), and the result's bits an
 * ALS_UVS_MEAS_RATE value selects in bits 6:4 (20, 19, 18, 17, 16, 13); 0 for a reserved value. */
constexpr int LTR390_Gain_Of(uint8_t gain_setting)
{
    constexpr int gains[] = {1, 3, 6, 9, 18};
    return gain_setting < 5 ? gains[gain_setting] : 0;
}
constexpr int LTR390_Resolution_Bits_Of(uint8_t meas_rate_setting)
{
    constexpr int bits[] = {20, 19, 18, 17, 16, 13};
    const int resolution = (meas_rate_setting >> 4) & 0x07;
    return resolution < 6 ? bits[resolution] : 0;
}

/* UV count of the latest read-out */
extern int32_t uv;

uint16_t LTR390_ReadByte(uint8_t reg);
void LTR390_WriteByte(uint8_t reg, uint8_t value);
void LTR390_init(void);
/* MAIN_CTRL back to its reset value: LS_EN clear, the sensor in standby */
void LTR390_rest(void);
void UVS_value(void);
/* The UV count in one burst from UVS_DATA_0 into `data`; false when the read fails. */
bool LTR390_Read_UVS_Sample(uint8_t data[LTR390_UVS_DATA_BYTES], int32_t *count);
/* The largest count of the 20-bit result: a reading there has overflowed. */
#define LTR390_UVS_FULL_SCALE 0xFFFFF
/* The UV count from UVS_DATA_0..2 as read, low byte first; the top byte is not masked to the
 * 20-bit result. */
int32_t LTR390_UVS_Count(const uint8_t data[LTR390_UVS_DATA_BYTES]);
/* uv back to its start value */
void LTR390_Reset_State(void);

#endif

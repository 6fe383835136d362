/* SGP40 VOC sensor at 0x59: command words, each answer word followed by its CRC-8. */
#ifndef SGP40_H
#define SGP40_H

#include <array>
#include <cstdint>

#define SGP40_ADDRESS 0x59

/* Command words, most significant byte first */
extern const uint8_t SGP40_CMD_FEATURE_SET[2];
extern const uint8_t SGP40_CMD_MEASURE_TEST[2];
extern const uint8_t SGP40_CMD_SOFT_RESET[2];
extern const uint8_t SGP40_CMD_HEATER_OFF[2];
extern const uint8_t SGP40_CMD_MEASURE_RAW[2];
extern const uint8_t SGP40_CMD_GET_SERIAL[2];

/* A word on the wire: most significant byte, least significant byte, CRC-8 of the two */
typedef struct {
    uint8_t msb;
    uint8_t lsb;
    uint8_t crc;
} SGP40_Word;

/* Measure-raw frames: command, humidity word and CRC, temperature word and CRC */
#define SGP40_FRAME_BYTES 8
typedef struct {
    uint8_t command[2];
    SGP40_Word humidity;
    SGP40_Word temperature;
} SGP40_Measure_Frame;
/* An answer: the word and its CRC */
#define SGP40_ANSWER_BYTES 3

/* The measure command's parameter words: the humidity and temperature the chip compensates its
 * raw signal for. */
typedef struct {
    SGP40_Word humidity;
    SGP40_Word temperature;
} SGP40_Compensation;

/* The serial number's answer: three words, each with its CRC; the number is 48 bits, first word
 * most significant. */
#define SGP40_SERIAL_BYTES 9

extern const uint8_t WITHOUT_HUM_COMP[8];
extern uint8_t WITH_HUM_COMP[8];

/* CRC-8, polynomial 0x31: entry i is i shifted through the polynomial eight times */
extern const std::array<uint8_t, 256> CRC_TABLE;

/* latest raw signal */
extern uint16_t gas;

void SGP40_init(void);
/* The hotplate off, the chip idle until the next command (sgp4x_turn_heater_off) */
void SGP40_rest(void);
void SGP40_value(void);
/* One measurement with the given parameter words: selects the chip, sends the frame, waits 250 ms
 * and returns the raw signal; raw() is this with the default words of WITHOUT_HUM_COMP. */
uint16_t SGP40_Raw_With(const SGP40_Compensation *compensation);
/* gas = SGP40_Raw_With(compensation); SGP40_value is this with the default words. */
void SGP40_value_with(const SGP40_Compensation *compensation);
/* The chip's 48-bit serial number. False, and *serial untouched, when the read fails or any
 * word's CRC is wrong. */
bool SGP40_Read_Serial(uint64_t *serial);
/* The serial-number command, its answer read whole into `answer`: the read's result. */
int32_t SGP40_Read_Serial_Answer(uint8_t answer[SGP40_SERIAL_BYTES]);
uint16_t raw(void);
uint16_t measureRaw(uint8_t temperature, uint8_t humidity);
uint8_t crc_value(uint8_t msb, uint8_t lsb);
void SGP40_WriteByte(uint8_t first, uint8_t second);
void SGP40_Write_NByte(const uint8_t *data, uint8_t length);
uint16_t SGP40_ReadByte(void);

/* Frames and answers as functions of their values: no bus, no globals */
SGP40_Word SGP40_Word_Of(uint16_t value);
SGP40_Measure_Frame SGP40_Measure_Frame_Of(uint16_t humidity_ticks, uint16_t temperature_ticks);
void SGP40_Frame_Bytes(const SGP40_Measure_Frame *frame, uint8_t bytes[SGP40_FRAME_BYTES]);
/* Ticks over the chip's ranges: 0 to 100 %RH and -45 to 130 degrees C span 0 to 65535; values
 * past a range keep the low 16 bits of their ticks. */
uint16_t SGP40_Humidity_Ticks(uint8_t humidity);
uint16_t SGP40_Temperature_Ticks(uint8_t temperature);
/* The word of an answer; its CRC is not checked. */
uint16_t SGP40_Answer_Word(const uint8_t answer[SGP40_ANSWER_BYTES]);
/* The default words, those of WITHOUT_HUM_COMP: 50 %RH (0x8000) and 25 degrees C (0x6666). */
SGP40_Compensation SGP40_Default_Compensation(void);
/* The words for a relative humidity in % and a temperature in degrees C: clamped to 0..100 %RH and
 * -45..130 degrees C, ticks rounded to the nearest (so 50 %RH and 25 degrees C give the defaults).
 * A value that is not a number gives that quantity's default word. */
SGP40_Compensation SGP40_Compensation_Of(double humidity_pct, double temperature_c);
/* The words for the BME280's last humidity and temperature (pres_raw), or the defaults when the
 * BME280 is failing. */
SGP40_Compensation SGP40_Compensation_From_BME280(bool bme280_ok);
/* One measurement as SGP40_Raw_With makes it, its answer read whole into `answer`: the read's
 * result, SGP40_ANSWER_BYTES or lgpio's negative code. */
int32_t SGP40_Measure_Answer(const SGP40_Compensation *compensation,
                             uint8_t answer[SGP40_ANSWER_BYTES]);
/* The feature-set command, its answer read whole into `answer`: the read's result. */
int32_t SGP40_Read_Feature_Set(uint8_t answer[SGP40_ANSWER_BYTES]);
/* Whether an answer word's CRC matches its two bytes. */
bool SGP40_Word_Checks(const uint8_t answer[SGP40_ANSWER_BYTES]);
/* The feature set of an SGP40 */
#define SGP40_FEATURE_SET 0x3220
/* The serial number of a 9-byte answer when all three CRCs match. */
bool SGP40_Serial_Of(const uint8_t answer[SGP40_SERIAL_BYTES], uint64_t *serial);
/* gas and the compensated frame back to their start values */
void SGP40_Reset_State(void);

#endif

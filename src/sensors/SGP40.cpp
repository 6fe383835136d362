/* SGP40: command words with CRC-8, start-up self test, raw signal. */
#include "SGP40.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "BME280.h"
#include "DEV_Config.h"

// Drives the SGP40 from command words to a raw 16-bit signal. A measurement joins the measure
// command with a humidity and a temperature word, each with its CRC, sends the eight bytes, waits
// a fixed time and reads one word back. The conversions between values, ticks, words and bytes
// touch no bus. SGP40_ReadByte reduces an answer to its word, whereas the functions that fill an
// answer buffer also return the read's result. The global gas and the frame in WITH_HUM_COMP last
// between calls until SGP40_Reset_State restores them.
const uint8_t SGP40_CMD_FEATURE_SET[2] = {0x20, 0x2F};
const uint8_t SGP40_CMD_MEASURE_TEST[2] = {0x28, 0x0E};
const uint8_t SGP40_CMD_SOFT_RESET[2] = {0x00, 0x06};
const uint8_t SGP40_CMD_HEATER_OFF[2] = {0x36, 0x15};
const uint8_t SGP40_CMD_MEASURE_RAW[2] = {0x26, 0x0F};
const uint8_t SGP40_CMD_GET_SERIAL[2] = {0x36, 0x82};

/* the chip's defaults: 50 %RH (0x8000) and 25 degrees C (0x6666), each with its CRC */
const uint8_t WITHOUT_HUM_COMP[8] = {0x26, 0x0F, 0x80, 0x00, 0xA2, 0x66, 0x66, 0x93};
// measureRaw fills all eight bytes before it sends them, so it does not transmit these zeros.
uint8_t WITH_HUM_COMP[8] = {0x26, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

uint16_t gas;

static const uint16_t SELF_TEST_PASSED = 0xD400;
static const uint32_t QUERY_WAIT_MS = 250;
/* The self test runs for up to 320 ms (the datasheet's maximum); the chip does not answer before
 * it ends, so a shorter wait would report a healthy chip as failed. */
static const uint32_t SELF_TEST_WAIT_MS = 320;
static const uint32_t MEASURE_WAIT_MS = 250;
static const uint32_t MEASURE_COMP_WAIT_MS = 500;
/* The serial number is ready after about 1 ms; ten times that leaves room on a busy bus. */
static const uint32_t SERIAL_WAIT_MS = 10;
/* Ticks span the parameter ranges: 0 to 100 %RH and -45 to 130 degrees C. */
static const double HUMIDITY_MIN_PCT = 0.0;
static const double HUMIDITY_MAX_PCT = 100.0;
static const double TEMPERATURE_MIN_C = -45.0;
static const double TEMPERATURE_MAX_C = 130.0;
static const double FULL_SCALE_TICKS = 65535.0;
/* SGP40_ReadByte's block read: a register byte, then the word and its CRC */
static const uint8_t READ_REGISTER = 0x00;

static constexpr uint8_t CRC8_POLYNOMIAL = 0x31;
static constexpr uint8_t CRC8_INIT = 0xFF;

static constexpr std::array<uint8_t, 256> crc_table(void)
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; i++) {
        uint8_t c = (uint8_t)i;
        // The top bit is tested before the shift drops it. Entry 1 reaches 0x80 after seven
        // passes, and the eighth shifts that out and leaves 0x31.
        for (int bit = 0; bit < 8; bit++)
            c = (c & 0x80) ? (uint8_t)((c << 1) ^ CRC8_POLYNOMIAL) : (uint8_t)(c << 1);
        table[i] = c;
    }
    return table;
}

// Built at compile time; the extern declaration in the header is what gives this constexpr table
// external linkage.
constexpr std::array<uint8_t, 256> CRC_TABLE = crc_table();

// The order of the bytes matters, most significant first, as they travel. 0x80 and 0x00 give 0xA2,
// the CRC stored in WITHOUT_HUM_COMP.
uint8_t crc_value(uint8_t msb, uint8_t lsb)
{
    uint8_t c = CRC8_INIT;
    c = CRC_TABLE[c ^ msb];
    c = CRC_TABLE[c ^ lsb];
    return c;
}

void SGP40_WriteByte(uint8_t first, uint8_t second)
{
    I2C_Write_Byte(first, second);
}

void SGP40_Write_NByte(const uint8_t *data, uint8_t length)
{
    I2C_Write_NByte(data, length);
}

SGP40_Word SGP40_Word_Of(uint16_t value)
{
    SGP40_Word word;
    word.msb = (uint8_t)(value >> 8);
    word.lsb = (uint8_t)value;
    word.crc = crc_value(word.msb, word.lsb);
    return word;
}

SGP40_Measure_Frame SGP40_Measure_Frame_Of(uint16_t humidity_ticks, uint16_t temperature_ticks)
{
    SGP40_Measure_Frame frame;
    frame.command[0] = SGP40_CMD_MEASURE_RAW[0];
    frame.command[1] = SGP40_CMD_MEASURE_RAW[1];
    frame.humidity = SGP40_Word_Of(humidity_ticks);
    frame.temperature = SGP40_Word_Of(temperature_ticks);
    return frame;
}

void SGP40_Frame_Bytes(const SGP40_Measure_Frame *frame, uint8_t bytes[SGP40_FRAME_BYTES])
{
    // Listing the fields one by one fixes the wire order here, independent of how the structs are
    // laid out.
    const uint8_t ordered[SGP40_FRAME_BYTES] = {
        frame->command[0],     frame->command[1],     frame->humidity.msb,
        frame->humidity.lsb,   frame->humidity.crc,   frame->temperature.msb,
        frame->temperature.lsb, frame->temperature.crc};
    memcpy(bytes, ordered, sizeof ordered);
}

// The division drops the fraction: 50 gives 32767 (0x7FFF), one below the default word 0x8000,
// which the rounding in ticks_over does reach.
uint16_t SGP40_Humidity_Ticks(uint8_t humidity)
{
    return (uint16_t)((humidity * 65535) / 100);
}

// Adding 45 moves the start of the range to zero, and 175 is its width: 25 gives 70 * 65535 / 175
// = 26214 (0x6666). The unsigned argument cannot carry temperatures below zero.
uint16_t SGP40_Temperature_Ticks(uint8_t temperature)
{
    return (uint16_t)(((temperature + 45) * 65535) / 175);
}

/* value over [low, high] as ticks 0 to 65535, rounded to the nearest */
static uint16_t ticks_over(double value, double low, double high)
{
    // A NaN fails both comparisons and would pass through to lround, so callers have to filter it
    // out first. Over 0 to 100, a value of 150 becomes 100 and gives 65535, while 30 gives
    // 19660.5, rounded to 19661.
    const double clamped = value < low ? low : (value > high ? high : value);
    return (uint16_t)lround((clamped - low) * FULL_SCALE_TICKS / (high - low));
}

SGP40_Compensation SGP40_Default_Compensation(void)
{
    // Skips the two command bytes; the CRCs are taken as stored.
    const uint8_t *words = WITHOUT_HUM_COMP + 2;
    return SGP40_Compensation{{words[0], words[1], words[2]}, {words[3], words[4], words[5]}};
}

SGP40_Compensation SGP40_Compensation_Of(double humidity_pct, double temperature_c)
{
    // Starting from the defaults lets each quantity fall back alone: a NaN humidity with 20
    // degrees C gives 0x8000 and 24342.
    SGP40_Compensation compensation = SGP40_Default_Compensation();
    if (!std::isnan(humidity_pct))
        compensation.humidity =
            SGP40_Word_Of(ticks_over(humidity_pct, HUMIDITY_MIN_PCT, HUMIDITY_MAX_PCT));
    if (!std::isnan(temperature_c))
        compensation.temperature =
            SGP40_Word_Of(ticks_over(temperature_c, TEMPERATURE_MIN_C, TEMPERATURE_MAX_C));
    return compensation;
}

SGP40_Compensation SGP40_Compensation_From_BME280(bool bme280_ok)
{
    if (!bme280_ok)
        return SGP40_Default_Compensation();
    // Humidity sits at index 2 and temperature at index 1, hence the reversed order. The values
    // are only as recent as the last BME280 read-out.
    return SGP40_Compensation_Of(pres_raw[2], pres_raw[1]);
}

bool SGP40_Word_Checks(const uint8_t answer[SGP40_ANSWER_BYTES])
{
    return crc_value(answer[0], answer[1]) == answer[2];
}

bool SGP40_Serial_Of(const uint8_t answer[SGP40_SERIAL_BYTES], uint64_t *serial)
{
    // Collected locally, so that a bad third word cannot leave the first two in the caller's
    // number.
    uint64_t number = 0;
    for (int at = 0; at < SGP40_SERIAL_BYTES; at += 3) {
        if (!SGP40_Word_Checks(answer + at))
            return false;
        // Words 0x0001, 0x0002 and 0x0003 build up to 0x000100020003.
        number = number << 16 | (uint64_t)(answer[at] << 8 | answer[at + 1]);
    }
    *serial = number;
    return true;
}

uint16_t SGP40_Answer_Word(const uint8_t answer[SGP40_ANSWER_BYTES])
{
    return (uint16_t)(answer[0] * 256 + answer[1]);
}

/* A failed read leaves the bytes as they were set here, so it yields 0. */
uint16_t SGP40_ReadByte(void)
{
    uint8_t answer[SGP40_ANSWER_BYTES];
    memset(answer, 0, sizeof answer);
    I2C_Read_NByte(READ_REGISTER, answer, SGP40_ANSWER_BYTES);
    return SGP40_Answer_Word(answer);
}

// Queries the feature set, then runs the self test, with fixed waits of 570 ms in all. A mismatch
// is only printed and the sequence goes on; a failed read arrives as 0, which matches neither
// expected word.
void SGP40_init(void)
{
    DEV_I2C_Set_SlaveAddress(SGP40_ADDRESS);

    SGP40_WriteByte(SGP40_CMD_FEATURE_SET[0], SGP40_CMD_FEATURE_SET[1]);
    DEV_Delay_ms(QUERY_WAIT_MS);
    if (SGP40_ReadByte() != SGP40_FEATURE_SET)
        printf("Self test failed");

    SGP40_WriteByte(SGP40_CMD_MEASURE_TEST[0], SGP40_CMD_MEASURE_TEST[1]);
    DEV_Delay_ms(SELF_TEST_WAIT_MS);
    if (SGP40_ReadByte() != SELF_TEST_PASSED)
        printf("Self test failed");
}

void SGP40_rest(void)
{
    DEV_I2C_Set_SlaveAddress(SGP40_ADDRESS);
    SGP40_WriteByte(SGP40_CMD_HEATER_OFF[0], SGP40_CMD_HEATER_OFF[1]);
}

/* A failed read leaves the answer zero, and the CRC of a zero word is 0x81: no serial. */
int32_t SGP40_Read_Serial_Answer(uint8_t answer[SGP40_SERIAL_BYTES])
{
    memset(answer, 0, SGP40_SERIAL_BYTES);
    DEV_I2C_Set_SlaveAddress(SGP40_ADDRESS);
    SGP40_WriteByte(SGP40_CMD_GET_SERIAL[0], SGP40_CMD_GET_SERIAL[1]);
    DEV_Delay_ms(SERIAL_WAIT_MS);
    return I2C_Read_Block(READ_REGISTER, answer, SGP40_SERIAL_BYTES);
}

bool SGP40_Read_Serial(uint64_t *serial)
{
    uint8_t answer[SGP40_SERIAL_BYTES];
    (void)SGP40_Read_Serial_Answer(answer);
    // The CRC check decides alone, which is why the read's own result can be dropped above.
    return SGP40_Serial_Of(answer, serial);
}

/* Selects the chip, sends the measure frame and waits for the measurement. */
static void SGP40_Start_Measurement(const SGP40_Compensation *compensation)
{
    // The parameter words already carry their CRCs, so the frame is put together directly;
    // SGP40_Measure_Frame_Of starts from ticks and would compute them again.
    const SGP40_Measure_Frame frame = {{SGP40_CMD_MEASURE_RAW[0], SGP40_CMD_MEASURE_RAW[1]},
                                       compensation->humidity,
                                       compensation->temperature};
    uint8_t bytes[SGP40_FRAME_BYTES];
    SGP40_Frame_Bytes(&frame, bytes);
    DEV_I2C_Set_SlaveAddress(SGP40_ADDRESS);
    SGP40_Write_NByte(bytes, sizeof bytes);
    DEV_Delay_ms(MEASURE_WAIT_MS);
}

// A failed read comes back as 0 here; SGP40_Measure_Answer lets a caller tell the two apart.
uint16_t SGP40_Raw_With(const SGP40_Compensation *compensation)
{
    SGP40_Start_Measurement(compensation);
    return SGP40_ReadByte();
}

// The CRC is not checked here; the caller can pass the answer to SGP40_Word_Checks.
int32_t SGP40_Measure_Answer(const SGP40_Compensation *compensation,
                             uint8_t answer[SGP40_ANSWER_BYTES])
{
    SGP40_Start_Measurement(compensation);
    return I2C_Read_Block(READ_REGISTER, answer, SGP40_ANSWER_BYTES);
}

// Sends the same query as SGP40_init, but leaves the comparison with SGP40_FEATURE_SET to the
// caller.
int32_t SGP40_Read_Feature_Set(uint8_t answer[SGP40_ANSWER_BYTES])
{
    DEV_I2C_Set_SlaveAddress(SGP40_ADDRESS);
    SGP40_WriteByte(SGP40_CMD_FEATURE_SET[0], SGP40_CMD_FEATURE_SET[1]);
    DEV_Delay_ms(QUERY_WAIT_MS);
    return I2C_Read_Block(READ_REGISTER, answer, SGP40_ANSWER_BYTES);
}

uint16_t raw(void)
{
    const SGP40_Compensation defaults = SGP40_Default_Compensation();
    return SGP40_Raw_With(&defaults);
}

void SGP40_value_with(const SGP40_Compensation *compensation)
{
    gas = SGP40_Raw_With(compensation);
}

void SGP40_value(void)
{
    gas = raw();
}

// Temperature comes first here but humidity comes first in the frame, and as both are bytes a swap
// would compile unnoticed. The chip's address is not selected, so the SGP40 must already be the
// current slave.
uint16_t measureRaw(uint8_t temperature, uint8_t humidity)
{
    SGP40_Measure_Frame frame =
        SGP40_Measure_Frame_Of(SGP40_Humidity_Ticks(humidity), SGP40_Temperature_Ticks(temperature));
    SGP40_Frame_Bytes(&frame, WITH_HUM_COMP);
    SGP40_Write_NByte(WITH_HUM_COMP, sizeof WITH_HUM_COMP);
    DEV_Delay_ms(MEASURE_COMP_WAIT_MS);
    return SGP40_ReadByte();
}

/* The compensated frame before its first use: the command, the rest zero. */
void SGP40_Reset_State(void)
{
    memset(WITH_HUM_COMP, 0, sizeof WITH_HUM_COMP);
    WITH_HUM_COMP[0] = SGP40_CMD_MEASURE_RAW[0];
    WITH_HUM_COMP[1] = SGP40_CMD_MEASURE_RAW[1];
    gas = 0;
}

/* SGP40: command words with CRC-8, start-up self test, raw signal. */
#include "SGP40.h"

#include <cstdio>
#include <cstring>

#include "DEV_Config.h"

const uint8_t SGP40_CMD_FEATURE_SET[2] = {0x20, 0x2F};
const uint8_t SGP40_CMD_MEASURE_TEST[2] = {0x28, 0x0E};
const uint8_t SGP40_CMD_SOFT_RESET[2] = {0x00, 0x06};
const uint8_t SGP40_CMD_HEATER_OFF[2] = {0x36, 0x15};
const uint8_t SGP40_CMD_MEASURE_RAW[2] = {0x26, 0x0F};

/* the chip's defaults: 50 %RH (0x8000) and 25 degrees C (0x6666), each with its CRC */
const uint8_t WITHOUT_HUM_COMP[8] = {0x26, 0x0F, 0x80, 0x00, 0xA2, 0x66, 0x66, 0x93};
uint8_t WITH_HUM_COMP[8] = {0x26, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

uint16_t gas;

static const uint16_t FEATURE_SET_EXPECTED = 0x3220;
static const uint16_t SELF_TEST_PASSED = 0xD400;
static const uint32_t QUERY_WAIT_MS = 250;
/* The self test runs for up to 320 ms (the datasheet's maximum); the chip does not answer before
 * it ends, so a shorter wait would report a healthy chip as failed. */
static const uint32_t SELF_TEST_WAIT_MS = 320;
static const uint32_t MEASURE_WAIT_MS = 250;
static const uint32_t MEASURE_COMP_WAIT_MS = 500;
/* SGP40_ReadByte's block read: a register byte, then the word and its CRC */
static const uint8_t READ_REGISTER = 0x00;

static constexpr uint8_t CRC8_POLYNOMIAL = 0x31;
static constexpr uint8_t CRC8_INIT = 0xFF;

static constexpr std::array<uint8_t, 256> crc_table(void)
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; i++) {
        uint8_t c = (uint8_t)i;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 0x80) ? (uint8_t)((c << 1) ^ CRC8_POLYNOMIAL) : (uint8_t)(c << 1);
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint8_t, 256> CRC_TABLE = crc_table();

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
    const uint8_t ordered[SGP40_FRAME_BYTES] = {
        frame->command[0],     frame->command[1],     frame->humidity.msb,
        frame->humidity.lsb,   frame->humidity.crc,   frame->temperature.msb,
        frame->temperature.lsb, frame->temperature.crc};
    memcpy(bytes, ordered, sizeof ordered);
}

uint16_t SGP40_Humidity_Ticks(uint8_t humidity)
{
    return (uint16_t)((humidity * 65535) / 100);
}

uint16_t SGP40_Temperature_Ticks(uint8_t temperature)
{
    return (uint16_t)(((temperature + 45) * 65535) / 175);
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

void SGP40_init(void)
{
    DEV_I2C_Set_SlaveAddress(SGP40_ADDRESS);

    SGP40_WriteByte(SGP40_CMD_FEATURE_SET[0], SGP40_CMD_FEATURE_SET[1]);
    DEV_Delay_ms(QUERY_WAIT_MS);
    if (SGP40_ReadByte() != FEATURE_SET_EXPECTED)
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

uint16_t raw(void)
{
    DEV_I2C_Set_SlaveAddress(SGP40_ADDRESS);
    SGP40_Write_NByte(WITHOUT_HUM_COMP, sizeof WITHOUT_HUM_COMP);
    DEV_Delay_ms(MEASURE_WAIT_MS);
    return SGP40_ReadByte();
}

void SGP40_value(void)
{
    gas = raw();
}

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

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

/* Measure-raw frames: command, humidity word and CRC, temperature word and CRC */
extern const uint8_t WITHOUT_HUM_COMP[8];
extern uint8_t WITH_HUM_COMP[8];

/* CRC-8, polynomial 0x31: entry i is i shifted through the polynomial eight times */
extern const std::array<uint8_t, 256> CRC_TABLE;

/* latest raw signal */
extern uint16_t gas;

void SGP40_init(void);
void SGP40_value(void);
uint16_t raw(void);
uint16_t measureRaw(uint8_t temperature, uint8_t humidity);
uint8_t crc_value(uint8_t msb, uint8_t lsb);
void SGP40_WriteByte(uint8_t first, uint8_t second);
void SGP40_Write_NByte(const uint8_t *data, uint8_t length);
uint16_t SGP40_ReadByte(void);

#endif

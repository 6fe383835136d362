/* The identity registers and commands of the board's chips, as their datasheets give them. */
#include "Sensor_Identity.h"

#include "BME280.h"
#include "DEV_Config.h"
#include "ICM20948.h"
#include "LTR390.h"
#include "SGP40.h"
#include "TSL2591.h"

static const int IDENTITY_TRIES = 3;

/* A chip whose identity is one register byte: the register as written on the bus (the TSL2591's
 * with its command bits) and the bits that name the part. */
typedef struct {
    uint8_t address;
    uint8_t reg;
    uint8_t mask;
    uint8_t value;
} Sensor_Identity_Register;

static bool Sensor_Bytes_Stuck(const uint8_t *bytes, int count)
{
    bool zeros = true, ones = true;
    for (int i = 0; i < count; i++) {
        zeros = zeros && bytes[i] == 0x00;
        ones = ones && bytes[i] == 0xFF;
    }
    return zeros || ones;
}

static Sensor_Identity Sensor_Register_Identity(const Sensor_Identity_Register *id)
{
    DEV_I2C_Set_SlaveAddress(id->address);
    int32_t result = -1;
    for (int attempt = 0; attempt < IDENTITY_TRIES && result < 0; attempt++)
        result = I2C_Read_Byte(id->reg);
    if (result < 0)
        return SENSOR_IDENTITY_SILENT;
    const uint8_t byte = I2C_Result_Byte(result);
    if (Sensor_Bytes_Stuck(&byte, 1))
        return SENSOR_IDENTITY_STUCK;
    return (byte & id->mask) == id->value ? SENSOR_IDENTITY_RIGHT : SENSOR_IDENTITY_OTHER;
}

/* The feature set tells the product; the serial number's CRCs tell that every word came whole. */
static Sensor_Identity Sensor_SGP40_Identity(void)
{
    uint8_t answer[SGP40_ANSWER_BYTES];
    int32_t result = -1;
    for (int attempt = 0; attempt < IDENTITY_TRIES && result < 0; attempt++)
        result = SGP40_Read_Feature_Set(answer);
    if (result < 0)
        return SENSOR_IDENTITY_SILENT;
    if (Sensor_Bytes_Stuck(answer, SGP40_ANSWER_BYTES))
        return SENSOR_IDENTITY_STUCK;
    if (!SGP40_Word_Checks(answer))
        return SENSOR_IDENTITY_GARBLED;
    if (SGP40_Answer_Word(answer) != SGP40_FEATURE_SET)
        return SENSOR_IDENTITY_OTHER;
    /* A part that does not answer the command at all is judged by its feature set alone; one
     * whose answer comes garbled each time is not to be trusted. */
    uint8_t serial_answer[SGP40_SERIAL_BYTES];
    uint64_t serial;
    for (int attempt = 0; attempt < IDENTITY_TRIES; attempt++) {
        const int32_t read = SGP40_Read_Serial_Answer(serial_answer);
        if (read < 0 || SGP40_Serial_Of(serial_answer, &serial))
            return SENSOR_IDENTITY_RIGHT;
    }
    return SENSOR_IDENTITY_GARBLED;
}

/* Through the auxiliary master, whose passes fill EXT_SLV_SENS_DATA: a pass that the slave did
 * not acknowledge sets I2C_SLV0_NACK and leaves the bytes as they were. */
static Sensor_Identity Sensor_AK09916_Identity(void)
{
    DEV_I2C_Set_SlaveAddress(ICM20948_ADDRESS);
    uint8_t identity[2] = {0, 0};
    bool unacknowledged = true;
    for (int attempt = 0; attempt < IDENTITY_TRIES && unacknowledged; attempt++) {
        (void)I2C_ReadOneByte(ICM20948_I2C_MST_STATUS); /* clears what earlier passes left */
        icm20948ReadSecondary(AK09916_ADDRESS | AK09916_READ_FLAG, AK09916_WIA1, 2, identity);
        unacknowledged = I2C_ReadOneByte(ICM20948_I2C_MST_STATUS) & ICM20948_I2C_SLV0_NACK;
        if (identity[0] == AK09916_WIA1_VALUE && identity[1] == AK09916_WIA2_VALUE)
            return SENSOR_IDENTITY_RIGHT;
    }
    if (unacknowledged)
        return SENSOR_IDENTITY_SILENT;
    if (Sensor_Bytes_Stuck(identity, 2))
        return SENSOR_IDENTITY_STUCK;
    return SENSOR_IDENTITY_OTHER;
}

Sensor_Identity Sensor_Identity_Of(DEV_Chip chip)
{
    static const Sensor_Identity_Register BME280_ID_REG = {BME280_ADDRESS, BME280_ID, 0xFF,
                                                           BME280_CHIP_ID};
    static const Sensor_Identity_Register TSL2591_ID_REG = {
        TSL2591_ADDRESS, TSL2591_ID | TSL2591_COMMAND_BIT, 0xFF, TSL2591_ID_VALUE};
    static const Sensor_Identity_Register LTR390_ID_REG = {
        LTR390_ADDRESS, LTR390_PART_ID, LTR390_PART_NUMBER_MASK, LTR390_PART_NUMBER};
    static const Sensor_Identity_Register ICM20948_ID_REG = {
        ICM20948_ADDRESS, ICM20948_WHO_AM_I, 0xFF, ICM20948_WHO_AM_I_VALUE};
    switch (chip) {
    case DEV_CHIP_BME280:
        return Sensor_Register_Identity(&BME280_ID_REG);
    case DEV_CHIP_TSL2591:
        return Sensor_Register_Identity(&TSL2591_ID_REG);
    case DEV_CHIP_LTR390:
        return Sensor_Register_Identity(&LTR390_ID_REG);
    case DEV_CHIP_SGP40:
        return Sensor_SGP40_Identity();
    case DEV_CHIP_ICM20948:
        return Sensor_Register_Identity(&ICM20948_ID_REG);
    case DEV_CHIP_AK09916:
        return Sensor_AK09916_Identity();
    default:
        return SENSOR_IDENTITY_SILENT;
    }
}

/* The board's chips, one row each, and the readings they give: what the bus layer, the fault
 * tracking, the set-up and rest sequences, the publisher's records and discovery and the simulated
 * board know of a chip. A chip is its driver, its model and one row here. Data only, so that the
 * simulated board can take its addresses from the same rows. */
#ifndef DEV_CHIPS_H
#define DEV_CHIPS_H

#include <cstdint>

typedef enum {
    DEV_BUS_I2C1, /* I2C bus 1 of the header */
    DEV_BUS_AUX,  /* the ICM-20948's auxiliary master, never selected on bus 1 */
} DEV_Chip_Bus;

/* ROW(id, name, key in the records' "sensors", address, bus), in set-up order. A build may append
 * rows of its own with DEV_CHIP_APPENDED_ROWS (the board layer's tests append one). */
#ifndef DEV_CHIP_APPENDED_ROWS
#define DEV_CHIP_APPENDED_ROWS(ROW)
#endif
#define DEV_CHIP_ROWS(ROW)                                    \
    ROW(BME280, "BME280", "bme280", 0x76, DEV_BUS_I2C1)       \
    ROW(TSL2591, "TSL2591", "tsl2591", 0x29, DEV_BUS_I2C1)    \
    ROW(LTR390, "LTR390", "ltr390", 0x53, DEV_BUS_I2C1)       \
    ROW(SGP40, "SGP40", "sgp40", 0x59, DEV_BUS_I2C1)          \
    ROW(ICM20948, "ICM-20948", "icm20948", 0x68, DEV_BUS_I2C1) \
    ROW(AK09916, "AK09916", "ak09916", 0x0C, DEV_BUS_AUX)     \
    DEV_CHIP_APPENDED_ROWS(ROW)

typedef enum {
#define DEV_CHIP_ID(id, name, key, address, bus) DEV_CHIP_##id,
    DEV_CHIP_ROWS(DEV_CHIP_ID)
#undef DEV_CHIP_ID
    DEV_CHIP_COUNT
} DEV_Chip;

typedef struct {
    DEV_Chip id;
    const char *name;
    const char *key;
    uint8_t address; /* on `bus` */
    DEV_Chip_Bus bus;
} DEV_Chip_Info;

/* Indexed by DEV_Chip. Internal to each unit that reads it, so a test build's appended row stays
 * in that build's units. */
static constexpr DEV_Chip_Info DEV_CHIPS[DEV_CHIP_COUNT] = {
#define DEV_CHIP_INFO(id, name, key, address, bus) {DEV_CHIP_##id, name, key, address, bus},
    DEV_CHIP_ROWS(DEV_CHIP_INFO)
#undef DEV_CHIP_INFO
};

/* One value of a record, as the publisher's records and Home Assistant's discovery name it, with
 * the chip it is measured by and how Home Assistant presents it. */
typedef struct {
    const char *key;          /* in the record */
    const char *name;         /* as Home Assistant shows it */
    const char *unit;         /* NULL: no unit */
    const char *device_class; /* Home Assistant's sensor class; NULL: none fits */
    bool per_axis;            /* an [x, y, z] array in the record */
    DEV_Chip chip;
    const char *icon;         /* an mdi icon for a reading without a device class; else NULL */
    int precision;            /* the decimals worth showing (suggested_display_precision) */
    bool diagnostic;          /* not one of the room's readings: under the device's diagnostics */
    bool enabled_by_default;
    /* "measurement", or "measurement_angle" for an angle whose statistics average on the circle */
    const char *state_class;
} DEV_Reading_Info;

typedef enum {
    DEV_READING_PRESSURE,
    DEV_READING_SEA_LEVEL_PRESSURE,
    DEV_READING_TEMPERATURE,
    DEV_READING_HUMIDITY,
    DEV_READING_DEW_POINT,
    DEV_READING_BOARD_TEMPERATURE,
    DEV_READING_BOARD_HUMIDITY,
    DEV_READING_CPU_TEMPERATURE,
    DEV_READING_CALIBRATION_ERROR,
    DEV_READING_ILLUMINANCE,
    DEV_READING_UV_COUNT,
    DEV_READING_UV_INDEX,
    DEV_READING_VOC_RAW,
    DEV_READING_VOC_INDEX,
    DEV_READING_ROLL,
    DEV_READING_PITCH,
    DEV_READING_YAW,
    DEV_READING_HEADING,
    DEV_READING_ACCELERATION,
    DEV_READING_ROTATION,
    DEV_READING_MAGNETIC,
    DEV_READING_COUNT
} DEV_Reading;

/* A reading no chip of the board measures: the processor's temperature, from its thermal zone. */
#define DEV_CHIP_NONE DEV_CHIP_COUNT

/* Indexed by DEV_Reading, in the records' key order. Device classes and units are the ones Home
 * Assistant defines for its sensor platform. */
static constexpr DEV_Reading_Info DEV_READINGS[DEV_READING_COUNT] = {
    {"pressure_hpa", "Pressure", "hPa", "atmospheric_pressure", false, DEV_CHIP_BME280, nullptr, 1,
     false, true, "measurement"},
    /* Only with the board's altitude given (--altitude). */
    {"sea_level_pressure_hpa", "Sea-level pressure", "hPa", "atmospheric_pressure", false,
     DEV_CHIP_BME280, nullptr, 1, false, true, "measurement"},
    /* The room's once the board is calibrated, the board's own air until then. */
    {"temperature_c", "Temperature", "°C", "temperature", false, DEV_CHIP_BME280, nullptr, 1, false,
     true, "measurement"},
    {"humidity_pct", "Humidity", "%", "humidity", false, DEV_CHIP_BME280, nullptr, 0, false, true,
     "measurement"},
    {"dew_point_c", "Dew point", "°C", "temperature", false, DEV_CHIP_BME280, nullptr, 1, false,
     true, "measurement"},
    /* The air at the board, a few millimetres above the processor. */
    {"board_temperature_c", "Board temperature", "°C", "temperature", false, DEV_CHIP_BME280,
     nullptr, 1, true, true, "measurement"},
    {"board_humidity_pct", "Board humidity", "%", "humidity", false, DEV_CHIP_BME280, nullptr, 0,
     true, true, "measurement"},
    {"cpu_temperature_c", "Processor temperature", "°C", "temperature", false, DEV_CHIP_NONE,
     nullptr, 1, true, true, "measurement"},
    /* Only with a reference thermometer (--reference-topic): a difference of temperatures, which
     * the temperature class would convert as a temperature. */
    {"calibration_error_c", "Calibration error", "°C", nullptr, false, DEV_CHIP_BME280,
     "mdi:thermometer-check", 2, true, true, "measurement"},
    {"illuminance_lx", "Illuminance", "lx", "illuminance", false, DEV_CHIP_TSL2591, nullptr, 0,
     false, true, "measurement"},
    {"uv_count", "UV count", nullptr, nullptr, false, DEV_CHIP_LTR390, "mdi:counter", 0, true, true,
     "measurement"},
    {"uv_index", "UV index", "UV index", nullptr, false, DEV_CHIP_LTR390, "mdi:weather-sunny-alert",
     1, false, true, "measurement"},
    {"voc_raw", "VOC raw signal", nullptr, nullptr, false, DEV_CHIP_SGP40, "mdi:molecule", 0, true,
     true, "measurement"},
    /* An index from 1 to 500, not a concentration: Home Assistant's VOC classes want µg/m³ or
     * ppm. */
    {"voc_index", "VOC index", nullptr, nullptr, false, DEV_CHIP_SGP40, "mdi:air-filter", 0, false,
     true, "measurement"},
    {"roll_deg", "Roll", "°", nullptr, false, DEV_CHIP_ICM20948, "mdi:axis-x-rotate-clockwise", 0,
     true, true, "measurement"},
    {"pitch_deg", "Pitch", "°", nullptr, false, DEV_CHIP_ICM20948, "mdi:axis-y-rotate-clockwise", 0,
     true, true, "measurement"},
    /* The heading rests on the magnetometer's field. */
    {"yaw_deg", "Yaw", "°", nullptr, false, DEV_CHIP_AK09916, "mdi:compass-outline", 0, true, true,
     "measurement_angle"},
    /* The compass: tilt-compensated, calibrated, from true north with the declination given. */
    {"heading_deg", "Heading", "°", nullptr, false, DEV_CHIP_AK09916, "mdi:compass", 0, false, true,
     "measurement_angle"},
    {"acceleration_g", "Acceleration", "g", nullptr, true, DEV_CHIP_ICM20948, "mdi:axis-arrow", 3,
     true, false, "measurement"},
    {"rotation_dps", "Rotation", "°/s", nullptr, true, DEV_CHIP_ICM20948, "mdi:rotate-3d-variant", 1,
     true, false, "measurement"},
    {"magnetic_ut", "Magnetic field", "µT", nullptr, true, DEV_CHIP_AK09916, "mdi:magnet", 1, true,
     false, "measurement"},
};

#endif

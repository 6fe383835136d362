/* SGP40: command words with CRC-8, start-up self test, raw signal. */
#include "SGP40.h"

uint16_t gas;

/* SGP40 VOC sensor at 0x59. */
#ifndef SGP40_H
#define SGP40_H

#include <cstdint>

/* latest raw signal */
extern uint16_t gas;

#endif

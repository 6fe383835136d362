/* LTR390 UV sensor at 0x53. */
#ifndef LTR390_H
#define LTR390_H

#include <cstdint>

/* UV count of the latest read-out */
extern int32_t uv;

#endif

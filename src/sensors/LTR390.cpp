/* LTR390: continuous UV measurement and its read-out. */
#include "LTR390.h"

int32_t uv;

// A seventh chip on bus 1, appended to the board's chip table for this test's build of the board
// layer (forced into every unit of it on the compiler's command line).
#pragma once

#define DEV_CHIP_APPENDED_ROWS(ROW) ROW(EXTRA, "EXTRA", "extra", 0x77, DEV_BUS_I2C1)

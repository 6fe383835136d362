# 64-bit Raspberry Pi OS (Pi 3, 4, 5, Zero 2 W): Debian's arm64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ENVMON_CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)

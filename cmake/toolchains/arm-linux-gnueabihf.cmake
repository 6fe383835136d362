# Debian's armhf: ARMv7-A with VFPv3-D16, Thumb-2 code (Pi 2 and later in 32-bit state).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ENVMON_CROSS_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)

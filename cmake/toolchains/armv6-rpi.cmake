# The baseline of 32-bit Raspberry Pi OS, whose armhf is ARMv6 with VFPv2 in ARM state so that it
# runs on the ARM1176 of a Pi 1 and Pi Zero; Debian's armhf cross g++ with the target lowered.
set(CMAKE_SYSTEM_PROCESSOR armv6l)
set(ENVMON_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_CXX_FLAGS_INIT "-march=armv6+fp -mfpu=vfp -marm -mfloat-abi=hard")
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)

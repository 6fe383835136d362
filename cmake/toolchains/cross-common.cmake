# Shared by the toolchain files: Debian's cross g++ for the triplet in ENVMON_CROSS_TRIPLET, with
# the target's libraries from its multiarch folders (dpkg --add-architecture).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${ENVMON_CROSS_TRIPLET}-g++)
# pkg-config reads the target's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ENVMON_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

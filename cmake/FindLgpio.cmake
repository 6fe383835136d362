# Finds the lgpio library: in the default paths, under CMAKE_PREFIX_PATH, or under LGPIO_ROOT
# (a CMake or environment variable naming an install prefix).
#
#   lgpio::lgpio   imported target: the library and its include folder
#   Lgpio_FOUND, Lgpio_LIBRARY, Lgpio_INCLUDE_DIR
find_path(Lgpio_INCLUDE_DIR lgpio.h HINTS ${LGPIO_ROOT} $ENV{LGPIO_ROOT} PATH_SUFFIXES include)
find_library(Lgpio_LIBRARY lgpio HINTS ${LGPIO_ROOT} $ENV{LGPIO_ROOT} PATH_SUFFIXES lib)
mark_as_advanced(Lgpio_INCLUDE_DIR Lgpio_LIBRARY)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Lgpio REQUIRED_VARS Lgpio_LIBRARY Lgpio_INCLUDE_DIR)

if(Lgpio_FOUND AND NOT TARGET lgpio::lgpio)
  add_library(lgpio::lgpio UNKNOWN IMPORTED)
  set_target_properties(lgpio::lgpio PROPERTIES
    IMPORTED_LOCATION ${Lgpio_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${Lgpio_INCLUDE_DIR})
endif()

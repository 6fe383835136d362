# envmon_build_options: the warnings, floating-point and sanitizer flags every target of this
# project compiles with. Link it PRIVATE into each library and executable.
add_library(envmon_build_options INTERFACE)

# No fused multiply-add: aarch64 GCC contracts a*b+c by default, which changes the last bits of the
# BME280 compensation and of the single-precision filter; with it off the Pi prints what x86-64 does.
target_compile_options(envmon_build_options INTERFACE -Wall -Wextra -ffp-contract=off
  $<$<BOOL:${ENVMON_WERROR}>:-Werror>)

if(ENVMON_SANITIZE OR ENVMON_FUZZ)
  target_compile_options(envmon_build_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(envmon_build_options INTERFACE -fsanitize=address,undefined)
endif()
if(ENVMON_FUZZ)
  # Coverage for libFuzzer in every unit; only the fuzz executables link its driver.
  target_compile_options(envmon_build_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

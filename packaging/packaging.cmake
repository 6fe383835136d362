# Install rules and the Debian package. Every destination is relative, so that the prefix chosen
# at install time (`make install PREFIX=...`, /usr in the package) holds for all of them.
include(GNUInstallDirs)
# Installing and packaging never build: `make install` and `make deb` build first, and the
# packaging test must not relink the programs that other tests are running at the same time.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS envmon-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The service runs envmon, so its unit, user and udev rule come only with envmon. systemd, udev and
# systemd-sysusers read lib/ under both /usr and /usr/local.
if(TARGET envmon)
  install(TARGETS envmon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES packaging/envmon.service DESTINATION lib/systemd/system)
  install(FILES packaging/envmon.sysusers DESTINATION lib/sysusers.d RENAME envmon.conf)
  install(FILES packaging/70-envmon.rules DESTINATION lib/udev/rules.d)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME envmon)
set(CPACK_PACKAGE_CONTACT "envmon developers <envmon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console monitor for a five-sensor board on a Raspberry Pi's I2C bus 1")
set(CPACK_PACKAGE_DESCRIPTION
    "Reads a BME280, TSL2591, LTR390, SGP40 and ICM-20948 through lgpio and prints one report block per cycle. envmon-sim runs the same monitor on a simulated board.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Both programs are C++ and need its runtime; envmon needs lgpio's as well.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
if(TARGET envmon)
  set(CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION} envmon.service runs envmon as the unprivileged user envmon.")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, liblgpio1")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${CMAKE_CURRENT_LIST_DIR}/deb/postinst ${CMAKE_CURRENT_LIST_DIR}/deb/prerm
      ${CMAKE_CURRENT_LIST_DIR}/deb/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()
include(CPack)

# Install rules and the Debian package. Every destination is relative, so that the prefix chosen
# at install time (`make install PREFIX=...`, /usr in the package) holds for all of them.
include(GNUInstallDirs)
# Installing and packaging never build: `make install` and `make deb` build first, and the
# packaging test must not relink the programs that other tests are running at the same time.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Components: envmon-sim (the programs on the simulated board), envmon (the monitor, the publisher
# and their services), doc.
install(TARGETS envmon-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT envmon-sim)
if(TARGET envmon-publish-sim)
  install(TARGETS envmon-publish-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT envmon-sim)
endif()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
# The MIT licence, where Debian keeps each package's: /usr/share/doc/<package>/copyright.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright COMPONENT doc)

# The service runs envmon, so its unit, user and udev rule come only with envmon. systemd, udev and
# systemd-sysusers read lib/ under both /usr and /usr/local.
if(TARGET envmon)
  install(TARGETS envmon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT envmon)
  install(FILES packaging/envmon.service DESTINATION lib/systemd/system COMPONENT envmon)
  install(FILES packaging/envmon.sysusers DESTINATION lib/sysusers.d RENAME envmon.conf
    COMPONENT envmon)
  install(FILES packaging/70-envmon.rules DESTINATION lib/udev/rules.d COMPONENT envmon)
endif()
# The publisher's service likewise comes with envmon-publish; it runs as the same user, from the
# same sysusers.d file and udev rule.
if(TARGET envmon-publish)
  install(TARGETS envmon-publish RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT envmon)
  install(FILES packaging/envmon-publish.service DESTINATION lib/systemd/system COMPONENT envmon)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME envmon)
set(CPACK_PACKAGE_CONTACT "envmon developers <envmon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console monitor for a five-sensor board on a Raspberry Pi's I2C bus 1")
set(CPACK_PACKAGE_DESCRIPTION
    "Reads a BME280, TSL2591, LTR390, SGP40 and ICM-20948 through lgpio and prints one report block per cycle. envmon-sim runs the same monitor on a simulated board.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The architecture of the programs inside, not of the machine that built them: CPack would ask
# the host's dpkg. A cross build names its target by the compiler's multiarch triplet.
if(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^aarch64-")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^arm-.*gnueabihf$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^x86_64-")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "no Debian architecture known for '${CMAKE_LIBRARY_ARCHITECTURE}'")
endif()
# Depends comes from the programs' shared libraries, as dpkg-shlibdeps finds their packages (for a
# cross build, those of the target's architecture: it matches each library's ELF format).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET envmon)
  set(CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION} envmon.service runs envmon as the unprivileged user envmon.")
  # An lgpio built from its source belongs to no package, so dpkg-shlibdeps knows nothing of it:
  # the package then names Raspberry Pi OS's, which carries the same library.
  get_filename_component(ENVMON_LGPIO_DIR "${Lgpio_LIBRARY}" DIRECTORY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${ENVMON_LGPIO_DIR})
  if(NOT ENVMON_LGPIO_DIR MATCHES "^/(usr/)?lib(/|$)")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS liblgpio1)
  endif()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${CMAKE_CURRENT_LIST_DIR}/deb/postinst ${CMAKE_CURRENT_LIST_DIR}/deb/prerm
      ${CMAKE_CURRENT_LIST_DIR}/deb/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()
# The web page loads its charting library from Debian's package, never from the internet.
if(TARGET envmon-publish-sim OR TARGET envmon-publish)
  if(CPACK_DEBIAN_PACKAGE_DEPENDS)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libjs-dygraphs")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS libjs-dygraphs)
  endif()
endif()
include(CPack)

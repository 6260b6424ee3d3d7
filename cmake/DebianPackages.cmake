# The Debian packages, made by CPack (scripts/package.sh): `dovrixd`, the keeper with dovrixctl,
# dovrix-sim, their pages and completion, the unit, the settings and the udev rule, without Qt;
# and `dovrix`, the window with its desktop entry, icons and AppStream entry, on top of dovrixd.
# Every install rule without a component of its own belongs to dovrixd (the top CMakeLists sets
# CMAKE_INSTALL_DEFAULT_COMPONENT_NAME); the window's rules name the component dovrix.
# CPack rather than a debian/ folder: the install rules already say where each file goes, and any
# build folder (the tests' too) packs in seconds, without a second build under dpkg-buildpackage.
set(DOVRIX_PACKAGE_MAINTAINER "Dovrix Engineering <packages@dovrix.example>"
    CACHE STRING "The Maintainer of the Debian packages")
set(deb ${CMAKE_CURRENT_LIST_DIR}/deb)

# Only in the packages (EXCLUDE_FROM_ALL: `cmake --install` without a component leaves them
# out): the settings in /etc, a conffile with every check commented out, and each package's
# copyright and changelog.
install(FILES ${PROJECT_SOURCE_DIR}/dovrixd/dovrixd.conf DESTINATION /etc/dovrix
        COMPONENT dovrixd EXCLUDE_FROM_ALL)
configure_file(${deb}/changelog.in ${CMAKE_BINARY_DIR}/deb/changelog @ONLY)
foreach(package dovrixd dovrix)
  install(FILES ${deb}/copyright ${CMAKE_BINARY_DIR}/deb/changelog
          DESTINATION share/doc/${package} COMPONENT ${package} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dovrix)
set(CPACK_PACKAGE_VENDOR "${DOVRIX_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The unit's ExecStart names the installed program by CMAKE_INSTALL_PREFIX: the staging folder
# goes into DESTDIR, so that the prefix stays /usr; /etc is absolute.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL dovrixd dovrix)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PRE_BUILD_SCRIPTS ${deb}/Stage.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # name_version_arch.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DOVRIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE dovrix)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Dependencies from the programs' libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DOVRIXD_PACKAGE_NAME dovrixd)
set(CPACK_DEBIAN_DOVRIXD_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_DOVRIXD_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_DOVRIXD_PACKAGE_CONTROL_EXTRA
    ${deb}/conffiles ${deb}/postinst ${deb}/prerm ${deb}/postrm)
set(CPACK_DEBIAN_DOVRIXD_DESCRIPTION "watchdog keeper and command line for the Dovrix relay board
dovrixd keeps the hardware watchdog of a Dovrix relay board fed while this
computer is healthy, as a systemd service with health checks of your choosing,
MQTT with Home Assistant discovery and shared lines for other programs.
dovrixctl switches the board's relays, reads its inputs, clock and
temperatures and drives its watchdog from the command line; dovrix-sim is a
simulated board on a pseudo-terminal.
.
The service is installed but neither enabled nor started: name the board in
/etc/dovrix/dovrixd.conf first, then run systemctl enable --now dovrixd.")

set(CPACK_DEBIAN_DOVRIX_PACKAGE_NAME dovrix)
set(CPACK_DEBIAN_DOVRIX_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DOVRIX_PACKAGE_DEPENDS "dovrixd (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DOVRIX_DESCRIPTION "control panel for the Dovrix relay board
The Dovrix window shows and switches the relays of a Dovrix relay board,
shows its inputs, temperatures and clock, arms and feeds its hardware watchdog,
sets its clock from this computer and runs a hex console on the board's own
serial channels. It speaks Russian under a Russian locale and English under
any other.")

include(CPack)

# Installation and the Debian package.
#   cmake --install build [--prefix /usr]   programs, udev rules, desktop entries, icon, manual
#   make package (cpack -G DEB)             px2400_<version>_<arch>.deb
include(GNUInstallDirs)

# Each program with its manual page, compressed as Debian wants it.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
foreach(program meterbench metercal meterctl pxbasic)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${program}.1 ${CMAKE_BINARY_DIR}/man/${program}.1 COPYONLY)
    execute_process(COMMAND gzip -9 -n -f -k ${CMAKE_BINARY_DIR}/man/${program}.1)
    install(FILES ${CMAKE_BINARY_DIR}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# udev reads /usr/lib/udev/rules.d (the package's place; /etc/udev/rules.d is the admin's).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/70-px2400.rules DESTINATION lib/udev/rules.d)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/meterbench.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
if(TARGET metercal)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/metercal.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/px2400.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The Help window reads the manual from <prefix>/share/px2400 (see app/help_window.cpp).
install(FILES ${CMAKE_SOURCE_DIR}/docs/manual.md DESTINATION ${CMAKE_INSTALL_DATADIR}/px2400)
# The example programs the manual's Programs chapter points to.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/px2400/examples
        FILES_MATCHING PATTERN "*.bas" PATTERN python EXCLUDE) # the Python examples: python3-px2400
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian wants a compressed changelog in the package's doc folder (changelog.gz: the version
# has no Debian revision, so this is a native package).
file(READ ${CMAKE_SOURCE_DIR}/packaging/changelog PX_CHANGELOG)
string(REPLACE "@VERSION@" "${PROJECT_VERSION}" PX_CHANGELOG "${PX_CHANGELOG}")
file(WRITE ${CMAKE_BINARY_DIR}/changelog "${PX_CHANGELOG}")
execute_process(COMMAND gzip -9 -n -f -k ${CMAKE_BINARY_DIR}/changelog)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME px2400)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "PX2400 bench software developers")
set(CPACK_PACKAGE_CONTACT "PX2400 bench software developers <px2400@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bench software for the PX2400 Efficiency Meter")
set(CPACK_PACKAGE_DESCRIPTION "Desktop software for the PX2400 Efficiency Meter, a USB instrument
that measures two voltages and two currents of a power converter under
test and drives its operating point. meterbench finds up to five meters,
shows live readings, efficiency and loss, runs sweeps recorded to a
spreadsheet, a graph and CSV files, and runs BASIC programs that drive
the meters and GPIB, RS232 and Modbus instruments. meterctl drives the
meters from the command line.")
# Library dependencies come from the programs' own links (dpkg-shlibdeps); the plugins Qt
# loads at run time (the window system, SQLite for the run journal) and the graph's font do not
# show there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/packaging/postinst;${CMAKE_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# Install rules and the Debian package (`make install`, `make package`).
include(GNUInstallDirs)

# The trace library is private to the programs: it lives in its own folder found through RPATH.
set(QUORLIN_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/quorlin)
set(QUORLIN_UNITDIR lib/systemd/system CACHE STRING "systemd unit folder below the prefix")
set(QUORLIN_STATEDIR /var/lib/quorlin)  # systemd's StateDirectory=quorlin
# Below /opt the system's configuration folder is one per package already (/etc/opt/quorlin).
if(CMAKE_INSTALL_FULL_SYSCONFDIR MATCHES "/quorlin$")
  set(QUORLIN_CONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR})
else()
  set(QUORLIN_CONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/quorlin)
endif()
set(QUORLIN_SERVER ${CMAKE_INSTALL_FULL_BINDIR}/BrevaneQuorlinRun)

set(quorlin_programs BrevaneQuorlinRun QuorlinWinCEAdmin quorlin quorlin-probe quorlin-plcsim
  quorlin-config)
set_target_properties(${quorlin_programs} PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${QUORLIN_PRIVATE_LIBDIR}")
install(TARGETS ${quorlin_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS TralkWCE_X86VS LIBRARY DESTINATION ${QUORLIN_PRIVATE_LIBDIR})

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(generated ${PROJECT_BINARY_DIR}/packaging)
configure_file(${packaging}/quorlin.service.in ${generated}/quorlin.service @ONLY)
configure_file(${packaging}/quorlin-ua.service.in ${generated}/quorlin-ua.service @ONLY)
configure_file(${packaging}/com.brevane.Quorlin.service.in
  ${generated}/com.brevane.Quorlin.service @ONLY)
foreach(script postinst prerm postrm)
  configure_file(${packaging}/${script}.in ${generated}/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
endforeach()
file(WRITE ${generated}/conffiles "${QUORLIN_CONFDIR}/quorlin.txt\n")

install(FILES ${generated}/quorlin.service ${generated}/quorlin-ua.service
  DESTINATION ${QUORLIN_UNITDIR})
install(FILES ${generated}/com.brevane.Quorlin.service
  DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system-services)
install(FILES ${PROJECT_SOURCE_DIR}/platform/dbus/com.brevane.Quorlin.conf
  DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d)
install(FILES ${PROJECT_SOURCE_DIR}/examples/quorlin.txt DESTINATION ${QUORLIN_CONFDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/registry.reg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/quorlin)

# The OPC UA gateway: its program with the Node packages of its lock file (install-deps installs
# them) and its feed beside it, and its command on the PATH. Node packages are data: no file of
# theirs needs to be executable.
set(QUORLIN_UA_DIR lib/quorlin-ua)
file(RELATIVE_PATH ua_to_private /${QUORLIN_UA_DIR} /${QUORLIN_PRIVATE_LIBDIR})
set_target_properties(quorlin-ua-feed PROPERTIES INSTALL_RPATH "$ORIGIN/${ua_to_private}")
install(TARGETS quorlin-ua-feed RUNTIME DESTINATION ${QUORLIN_UA_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/quorlin-ua/bin ${PROJECT_SOURCE_DIR}/quorlin-ua/src
  DESTINATION ${QUORLIN_UA_DIR} USE_SOURCE_PERMISSIONS)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/quorlin-ua/node_modules DESTINATION ${QUORLIN_UA_DIR}
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  PATTERN .bin EXCLUDE PATTERN .npmignore EXCLUDE PATTERN .package-lock.json EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/quorlin-ua/package.json DESTINATION ${QUORLIN_UA_DIR})
install(CODE "file(MAKE_DIRECTORY \$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR})
  file(CREATE_LINK ../${QUORLIN_UA_DIR}/bin/quorlin-ua.js
    \$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/quorlin-ua SYMBOLIC)")

# What Debian asks of every package: its copyright and a changelog, in the documentation folder.
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorlin)
string(TIMESTAMP release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${generated}/changelog "quorlin (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- Quorlin maintainers <quorlin@brevane.invalid>  ${release_date}
")
file(ARCHIVE_CREATE OUTPUT ${generated}/changelog.gz PATHS ${generated}/changelog FORMAT raw
  COMPRESSION GZip COMPRESSION_LEVEL 9)
install(FILES ${generated}/changelog.gz ${packaging}/copyright DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorlin)
set(CPACK_PACKAGE_VENDOR Brevane)
set(CPACK_PACKAGE_CONTACT "Quorlin maintainers <quorlin@brevane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OPC server for TSX-family PLCs on Uni-Telway serial lines")
set(CPACK_PACKAGE_DESCRIPTION
  "OPC Data Access and Alarms and Events over D-Bus for PLCs reached on serial\n\
lines, an OPC UA gateway, a command-line client, a commissioning probe, a PLC\n\
simulator and a configuration checker.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the private trace library where the build made it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/trace)
# adduser makes the service's user; the bus starts the server on the first call; Node runs the
# OPC UA gateway.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, dbus, nodejs (>= 20)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${generated}/postinst ${generated}/prerm ${generated}/postrm ${generated}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

# Installation and the Debian packages (scripts/package: cpack -G DEB in build/).
#   quillmarsh           what a shop needs: the bridge, its menu entry, autostart, services, man page
#   quillmarsh-devtools  the local service and the device simulator, for people who develop
#                        against the bridge
include(GNUInstallDirs)

# `install` and cpack do not build the whole tree (tests, benchmarks) first: scripts/package builds
# the packaged targets, scripts/test builds everything anyway.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(QUILLMARSH_DEB_VERSION "${PROJECT_VERSION}-${QUILLMARSH_BUILD_NUMBER}")
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)

# Debian wants manual pages and changelogs gzip-compressed, without a time stamp (-n) so that the
# same sources make the same package.
set(packaging_gz)
function(qm_gzip input output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${input} ${output}
    DEPENDS ${input} VERBATIM)
  set(packaging_gz ${packaging_gz} ${output} PARENT_SCOPE)
endfunction()

foreach(page quillmarsh quillmarsh-devservice quillmarsh-devsim)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${page}.1 ${packaging_out}/${page}.1 @ONLY)
  qm_gzip(${packaging_out}/${page}.1 ${packaging_out}/${page}.1.gz)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in ${packaging_out}/changelog.Debian @ONLY)
qm_gzip(${packaging_out}/changelog.Debian ${packaging_out}/changelog.Debian.gz)
add_custom_target(quillmarsh_packaging_docs ALL DEPENDS ${packaging_gz})

# The bridge.
install(TARGETS quillmarsh RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT bridge)
install(FILES ${PROJECT_SOURCE_DIR}/assets/images/corvane_logo.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME quillmarsh.png COMPONENT bridge)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillmarsh.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT bridge)
# On for every desktop session; a user switches it off in the session's start-up settings. A
# conffile (packaging/conffiles), so an administrator's edit survives an upgrade.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillmarsh-autostart.desktop
        DESTINATION /etc/xdg/autostart RENAME quillmarsh.desktop COMPONENT bridge)
# The headless bridge as a systemd user service, and as a system service for a chosen user
# (quillmarsh@USER): installed, off until an administrator enables one.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillmarsh.service DESTINATION lib/systemd/user COMPONENT bridge)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillmarsh@.service DESTINATION lib/systemd/system COMPONENT bridge)
install(FILES ${packaging_out}/quillmarsh.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT bridge)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${packaging_out}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillmarsh COMPONENT bridge)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/quillmarsh DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        COMPONENT bridge)

# The tools for developers.
install(TARGETS quillmarsh-devservice quillmarsh-devsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT devtools)
install(FILES ${packaging_out}/quillmarsh-devservice.1.gz ${packaging_out}/quillmarsh-devsim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT devtools)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${packaging_out}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillmarsh-devtools COMPONENT devtools)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/quillmarsh-devtools
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT devtools)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL bridge devtools)
set(CPACK_PACKAGE_NAME quillmarsh)
set(CPACK_PACKAGE_VENDOR "Quillmarsh")
set(CPACK_PACKAGE_CONTACT "Quillmarsh bridge maintainers <bridge@quillmarsh.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLMARSH_BUILD_NUMBER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Both packages come from this one source tree (their changelog is the bridge's).
set(CPACK_DEBIAN_PACKAGE_SOURCE quillmarsh)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# Control descriptions: a synopsis under 80 characters, then lines wrapped below 80.
set(CPACK_DEBIAN_BRIDGE_PACKAGE_NAME quillmarsh)
set(CPACK_COMPONENT_BRIDGE_DESCRIPTION "device bridge between a shop's devices and the cloud service
The bridge links a shop's fiscal printers and cash registers (on serial, USB,
Bluetooth and TCP lines), card pay terminals, printers, folders and EDI
folders to the maker's cloud service over one authenticated TLS WebSocket
link.

It lives in the system tray of the desktop session, or runs headless as a
systemd user service or as a system service for a chosen user
(quillmarsh@USER.service). Its command line signs it in, manages its
devices and reports its status.")
# Loaded at run time, so the library scan cannot see it: the window's display plugins.
set(CPACK_DEBIAN_BRIDGE_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_BRIDGE_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)

set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_NAME quillmarsh-devtools)
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DEVTOOLS_DESCRIPTION "local service and device simulator for developing against the bridge
quillmarsh-devservice stands in for the bridge's cloud service on loopback:
it speaks the service's side of the TLS WebSocket link and offers an
operator console page, an Ask client and the seeding of a bridge's home.

quillmarsh-devsim serves emulated fiscal printers and pay terminals on TCP
ports, the way a device's LAN module does.

Neither is needed to run the bridge in a shop.")
include(CPack)

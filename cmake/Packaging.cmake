# Installation and the Debian package (scripts/package: cpack -G DEB in build/).
include(GNUInstallDirs)

install(TARGETS quillmarsh quillmarsh-devservice quillmarsh-devsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/assets/images/corvane_logo.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME quillmarsh.png)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillmarsh.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# On for every desktop session; a user switches it off in the session's start-up settings.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillmarsh-autostart.desktop
        DESTINATION /etc/xdg/autostart RENAME quillmarsh.desktop)

# The headless bridge as a systemd user service: installed, off until the user enables it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillmarsh.service DESTINATION lib/systemd/user)

configure_file(${PROJECT_SOURCE_DIR}/packaging/quillmarsh.1 ${PROJECT_BINARY_DIR}/packaging/quillmarsh.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/quillmarsh.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillmarsh)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmarsh)
set(CPACK_PACKAGE_VENDOR "Quillmarsh")
set(CPACK_PACKAGE_CONTACT "Quillmarsh bridge maintainers <bridge@quillmarsh.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Device bridge between a shop's fiscal printers, pay terminals, printers and folders and the cloud service")
set(CPACK_PACKAGE_DESCRIPTION "The bridge lives in the system tray (or runs headless as a systemd user service), keeps one authenticated TLS WebSocket link to the service and makes the shop's fiscal printers, pay terminals, printers, folders and EDI folders available to it.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLMARSH_BUILD_NUMBER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so the library scan cannot see it: the window's display plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

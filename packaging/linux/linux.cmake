include(GNUInstallDirs)

add_custom_target(quarvel_icons ALL DEPENDS ${QUARVEL_ICON_PNGS})

configure_file(linux/quarvel.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/${QUARVEL_APP_ID}.desktop @ONLY)
configure_file(linux/quarvel.metainfo.xml.in ${CMAKE_CURRENT_BINARY_DIR}/${QUARVEL_APP_ID}.metainfo.xml
               @ONLY)

install(TARGETS quarvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${QUARVEL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${QUARVEL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size IN LISTS QUARVEL_ICON_SIZES)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/${QUARVEL_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/quarvel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QUARVEL_APP_ID}.svg)
# Debian's places: the copyright file and a gzipped changelog in /usr/share/doc/quarvel, the
# manual page gzipped; gzip -n keeps the build time out of the files.
set(QUARVEL_MAINTAINER "Quarvel developers <quarvel@example.org>")
configure_file(linux/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
configure_file(linux/quarvel.1.in ${CMAKE_CURRENT_BINARY_DIR}/quarvel.1 @ONLY)
find_program(QUARVEL_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz ${CMAKE_CURRENT_BINARY_DIR}/quarvel.1.gz
  COMMAND ${QUARVEL_GZIP} -9nkf ${CMAKE_CURRENT_BINARY_DIR}/changelog ${CMAKE_CURRENT_BINARY_DIR}/quarvel.1
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog ${CMAKE_CURRENT_BINARY_DIR}/quarvel.1 VERBATIM)
add_custom_target(quarvel_docs ALL
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz ${CMAKE_CURRENT_BINARY_DIR}/quarvel.1.gz)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/linux/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quarvel)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quarvel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# lintian's view of the hardening: see the file's comment.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/linux/quarvel.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quarvel)

# The .deb, for Debian 12: `cmake --build build --target package`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUARVEL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file encryption with a password")
set(CPACK_PACKAGE_DESCRIPTION
    "A small window that encrypts and decrypts a file in place with Twofish\nunder a password, and shows the SHA-1 of a file.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps writes the Depends line from the libraries the program links, after the fonts
# the window's layout was drawn with (Liberation Sans, which has the metrics of the original's
# font: without it "Contraseña:" loses its colon). Qt's translations give its own dialogs and
# buttons the system's language.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/dist)
include(CPack)

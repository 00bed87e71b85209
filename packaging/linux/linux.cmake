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
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/linux/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The .deb, for Debian 12: `cmake --build build --target package`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quarvel developers <quarvel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file encryption with a password")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "file encryption with a password\n A small window that encrypts and decrypts a file in place with\n Twofish under a password, and shows the SHA-1 of a file.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps writes the Depends line from the libraries the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/dist)
include(CPack)

include(GNUInstallDirs)

add_custom_target(quarvel_icons ALL DEPENDS ${QUARVEL_ICON_PNGS})

configure_file(linux/quarvel.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/${QUARVEL_APP_ID}.desktop @ONLY)
configure_file(linux/quarvel.metainfo.xml.in ${CMAKE_CURRENT_BINARY_DIR}/${QUARVEL_APP_ID}.metainfo.xml
               @ONLY)

# Two components, each a .deb of its own: window (the package quarvel) and cli (quarvel-cli, whose
# program, manual page and completions cli/install.cmake installs). They share no file.
install(TARGETS quarvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${QUARVEL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${QUARVEL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
foreach(size IN LISTS QUARVEL_ICON_SIZES)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/${QUARVEL_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT window)
endforeach()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/quarvel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QUARVEL_APP_ID}.svg COMPONENT window)
# The packages' version: the program's, and the revision of their packaging. The first package,
# 1.0, held quarvel-cli too; 1.0-1 moved it into its own.
set(QUARVEL_DEBIAN_REVISION 1)
set(QUARVEL_DEBIAN_VERSION ${PROJECT_VERSION}-${QUARVEL_DEBIAN_REVISION})
# Debian's places: in /usr/share/doc/PACKAGE of each package the copyright file and the gzipped
# changelog of the packaging (changelog.Debian.gz, the version having a revision), the manual page
# gzipped; gzip -n keeps the build time out of the files.
set(QUARVEL_MAINTAINER "Quarvel developers <quarvel@example.org>")
configure_file(linux/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian @ONLY)
configure_file(linux/quarvel.1.in ${CMAKE_CURRENT_BINARY_DIR}/quarvel.1 @ONLY)
find_program(QUARVEL_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz ${CMAKE_CURRENT_BINARY_DIR}/quarvel.1.gz
  COMMAND ${QUARVEL_GZIP} -9nkf ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian ${CMAKE_CURRENT_BINARY_DIR}/quarvel.1
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian ${CMAKE_CURRENT_BINARY_DIR}/quarvel.1 VERBATIM)
add_custom_target(quarvel_docs ALL
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz ${CMAKE_CURRENT_BINARY_DIR}/quarvel.1.gz)
set(doc_packages quarvel quarvel-cli)
set(doc_components window cli)
foreach(package component IN ZIP_LISTS doc_packages doc_components)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/linux/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quarvel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT window)
# lintian's view of the hardening: see the file's comment.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/linux/quarvel.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quarvel COMPONENT window)
# After an install by hand, the indexes that desktops read: the MIME types' programs ("Open
# with") and the icon theme's cache. Not when installing under DESTDIR, as CPack does: on the
# system the packages go to, Debian's triggers write these indexes.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(update_desktop_database update-desktop-database)
    if(update_desktop_database)
      execute_process(COMMAND \${update_desktop_database} -q
                      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
    endif()
    # -t: a prefix of one's own has no index.theme in its hicolor folder.
    find_program(gtk_update_icon_cache gtk-update-icon-cache)
    if(gtk_update_icon_cache)
      execute_process(COMMAND \${gtk_update_icon_cache} -q -t -f
                      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor\")
    endif()
  endif()" COMPONENT window)

# The two .debs, for Debian 12: `cmake --build build --target package`.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL window cli)
set(CPACK_PACKAGE_NAME quarvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUARVEL_DEBIAN_REVISION})
set(CPACK_PACKAGE_CONTACT "${QUARVEL_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME quarvel)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME quarvel-cli)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "file encryption with a password\nA small window that encrypts and decrypts a file in place with Twofish\nunder a password, and shows the SHA-1 of a file. Its command line,\nquarvel-cli, is in the package quarvel-cli.")
set(CPACK_COMPONENT_CLI_DESCRIPTION
    "file encryption with a password, from the command line\nquarvel-cli encrypts and decrypts many files in place with Twofish under\na password, exactly as the window of the package quarvel does, and hashes\nand checks files with SHA-1 as sha1sum does. It needs Qt Core alone.")
# dpkg-shlibdeps writes each Depends line from the libraries its programs link. The window's
# comes after the fonts its layout was drawn with (Liberation Sans, which has the metrics of the
# original's font: without it "Contraseña:" loses its colon); Qt's translations give its own
# dialogs and buttons the system's language. It recommends the command line, which the first
# package held, so that an upgrade keeps it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "fonts-liberation2")
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "qt6-translations-l10n, quarvel-cli")
# quarvel-cli takes over its files from that first package.
set(CPACK_DEBIAN_CLI_PACKAGE_BREAKS "quarvel (<< ${QUARVEL_DEBIAN_VERSION})")
set(CPACK_DEBIAN_CLI_PACKAGE_REPLACES "quarvel (<< ${QUARVEL_DEBIAN_VERSION})")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/dist)
include(CPack)

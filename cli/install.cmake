# Where quarvel-cli is installed: beside the window's program, in bin/ on Linux with its manual
# page and shell completions, and in the program's own folder on Windows, which the zip and the
# setup pack.
if(WIN32)
  install(TARGETS quarvel-cli RUNTIME DESTINATION .)
else()
  # The command line's own package on Debian (packaging/linux/linux.cmake): the program, its
  # manual page and its shell completions.
  include(GNUInstallDirs)
  install(TARGETS quarvel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
  # The manual page gzipped, as Debian keeps them; gzip -n keeps the build time out of it.
  set(cli_manual ${CMAKE_CURRENT_BINARY_DIR}/quarvel-cli.1)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/quarvel-cli.1.in ${cli_manual} @ONLY)
  find_program(QUARVEL_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${cli_manual}.gz
    COMMAND ${QUARVEL_GZIP} -9nkf ${cli_manual}
    DEPENDS ${cli_manual} VERBATIM)
  add_custom_target(quarvel_cli_manual ALL DEPENDS ${cli_manual}.gz)
  install(FILES ${cli_manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
  include(${PROJECT_SOURCE_DIR}/packaging/linux/completion.cmake)
endif()

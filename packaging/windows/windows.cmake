# The Windows program: icon and version resource, no console window, and the DLLs it needs
# beside it, in the build folder (so that it and the tests start there under Wine) and in the
# installed folder that the zip and the installer pack.

# quarvel.ico holds the padlock at the sizes Explorer picks from.
set(QUARVEL_ICO ${CMAKE_CURRENT_BINARY_DIR}/quarvel.ico)
set(ico_sources)
foreach(size 16 24 32 48 256)
  list(APPEND ico_sources ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/${QUARVEL_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${QUARVEL_ICO}
  COMMAND ${QUARVEL_CONVERT} ${ico_sources} ${QUARVEL_ICO}
  DEPENDS ${ico_sources} VERBATIM)
set(QUARVEL_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/quarvel.manifest)
configure_file(windows/quarvel.manifest.in ${QUARVEL_MANIFEST} @ONLY)
configure_file(windows/quarvel.rc.in ${CMAKE_CURRENT_BINARY_DIR}/quarvel.rc @ONLY)
# windres reports no dependencies: the resource is remade when the files it takes in change.
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/quarvel.rc TARGET_DIRECTORY quarvel PROPERTIES
  OBJECT_DEPENDS "${QUARVEL_MANIFEST};${QUARVEL_ICO}")
# The icon is made in this folder and the program built in another: a target orders the two.
add_custom_target(quarvel_icon DEPENDS ${QUARVEL_ICO})
add_dependencies(quarvel quarvel_icon)
target_sources(quarvel PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/quarvel.rc)
set_target_properties(quarvel PROPERTIES WIN32_EXECUTABLE ON)

# What the program loads at run time: the mingw runtime (libssp-0 for the stack protector), Qt
# and two of its plugins.
set(runtime_dlls)
foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libssp-0.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                  OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${dll}" OR NOT EXISTS "${dll}")
    message(FATAL_ERROR "The mingw runtime ${name} is not where the compiler says: ${dll}")
  endif()
  list(APPEND runtime_dlls ${dll})
endforeach()
find_package(Qt6 REQUIRED COMPONENTS Core)  # for QT6_INSTALL_PREFIX and its folders
set(qt_bin ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS})
set(qt_plugins ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS})
set(program_dlls ${runtime_dlls} ${qt_bin}/Qt6Core.dll ${qt_bin}/Qt6Gui.dll ${qt_bin}/Qt6Widgets.dll)
set(platform_plugin ${qt_plugins}/platforms/qwindows.dll)
set(style_plugin ${qt_plugins}/styles/qwindowsvistastyle.dll)

# Qt's own texts in the system's language: the mingw build of Qt has no translations, and
# Debian's are the same files for every platform. qt.conf makes the folder beside the program
# Qt's prefix, so that QLibraryInfo finds them in translations/; plugins are found beside the
# program whatever the prefix.
file(GLOB qt_translations /usr/share/qt6/translations/qtbase_*.qm)
if(NOT qt_translations)
  message(FATAL_ERROR "Qt's translations are missing: install qt6-translations-l10n")
endif()
set(qt_conf ${CMAKE_CURRENT_BINARY_DIR}/qt.conf)
file(WRITE ${qt_conf} "[Paths]\nPrefix = .\nTranslations = translations\n")

foreach(folder ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/tests)
  file(COPY ${program_dlls} ${qt_bin}/Qt6Test.dll ${qt_conf} DESTINATION ${folder})
  file(COPY ${platform_plugin} DESTINATION ${folder}/platforms)
  file(COPY ${style_plugin} DESTINATION ${folder}/styles)
  file(COPY ${qt_translations} DESTINATION ${folder}/translations)
endforeach()

# The installed folder is the portable program: quarvel.exe with everything beside it.
install(TARGETS quarvel RUNTIME DESTINATION .)
install(FILES ${program_dlls} DESTINATION .)
install(FILES ${platform_plugin} DESTINATION platforms)
install(FILES ${style_plugin} DESTINATION styles)
install(FILES ${qt_conf} DESTINATION .)
install(FILES ${qt_translations} DESTINATION translations)
# The installer's own icon.
install(FILES ${QUARVEL_ICO} DESTINATION .)

# The programs of the folder, quarvel.exe and quarvel-cli.exe (which cli/ installs beside it,
# where the DLLs are); scripts/windows builds this target.
add_custom_target(windows_programs)
add_dependencies(windows_programs quarvel quarvel-cli)

# Checked under Wine by `make test-windows`: the program's manifest and its PE hardening, and the
# setup that scripts/windows makes before the tests, installed and uninstalled silently.
add_test(NAME windows_program_manifest
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-windows-exe $<TARGET_FILE:quarvel>)
add_test(NAME windows_setup
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-windows-setup
          ${CMAKE_BINARY_DIR}/stage/quarvel-${PROJECT_VERSION}-setup.exe
          ${CMAKE_BINARY_DIR}/stage/quarvel-${PROJECT_VERSION}-win64)
# It changes the user's registry and profile in the one Wine prefix, and it refuses to run while
# any quarvel.exe does.
set_tests_properties(windows_setup PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)

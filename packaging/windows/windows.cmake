# The Windows programs: icon, manifest and version resource for both, no console window for the
# window's, and the DLLs they need beside them, in the build folder (so that they and the tests
# start there under Wine) and in the installed folder that the zip and the installer pack.

# quarvel.ico holds the padlock at the sizes Explorer picks from.
set(QUARVEL_ICO ${CMAKE_CURRENT_BINARY_DIR}/quarvel.ico)
set(ico_sources)
foreach(size 16 24 32 48 256)
  list(APPEND ico_sources ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/${QUARVEL_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${QUARVEL_ICO}
  COMMAND ${QUARVEL_CONVERT} ${ico_sources} ${QUARVEL_ICO}
  DEPENDS ${ico_sources} VERBATIM)
# The icon is made in this folder and the programs built in others: a target orders them.
add_custom_target(quarvel_icon DEPENDS ${QUARVEL_ICO})

# quarvel_windows_resources(TARGET DESCRIPTION DPI): TARGET.exe's icon, manifest and version
# information, from the one resource script and manifest; DPI is what the manifest says of the
# screen's scaling (the window's settings), empty for a console program, whose text the console
# draws.
function(quarvel_windows_resources target description dpi)
  set(QUARVEL_PROGRAM ${target})
  set(QUARVEL_DESCRIPTION ${description})
  set(QUARVEL_MANIFEST_DPI "${dpi}")
  if(target STREQUAL quarvel)
    set(QUARVEL_ASSEMBLY org.quarvel.Quarvel)
  else()
    set(QUARVEL_ASSEMBLY org.quarvel.QuarvelCli)
  endif()
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(windows/quarvel.manifest.in ${manifest} @ONLY)
  configure_file(windows/quarvel.rc.in ${script} @ONLY)
  # windres reports no dependencies: the resource is remade when the files it takes in change.
  set_source_files_properties(${script} TARGET_DIRECTORY ${target} PROPERTIES
    OBJECT_DEPENDS "${manifest};${QUARVEL_ICO}")
  add_dependencies(${target} quarvel_icon)
  target_sources(${target} PRIVATE ${script})
endfunction()

# What Qt 6 asks for at start-up anyway: per-monitor awareness, version 2. Qt takes the
# manifest's setting for its own (SetProcessDpiAwarenessContext then fails with
# ERROR_ACCESS_DENIED, which Qt expects); dpiAware is for Windows 10 before 1607.
quarvel_windows_resources(quarvel "Quarvel" [=[
      <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>
      <dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>
]=])
quarvel_windows_resources(quarvel-cli "Quarvel, línea de órdenes" "")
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

# Checked under Wine by `make test-windows`: both programs' manifests, version information, icon
# and PE hardening, and the setup that scripts/windows makes before the tests, installed and
# uninstalled silently.
add_test(NAME windows_program_manifest
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-windows-exe $<TARGET_FILE:quarvel> ${PROJECT_VERSION})
add_test(NAME windows_cli_manifest
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-windows-exe --console $<TARGET_FILE:quarvel-cli>
          ${PROJECT_VERSION})
add_test(NAME windows_setup
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-windows-setup
          ${CMAKE_BINARY_DIR}/stage/quarvel-${PROJECT_VERSION}-setup.exe
          ${CMAKE_BINARY_DIR}/stage/quarvel-${PROJECT_VERSION}-win64)
# It changes the user's registry and profile in the one Wine prefix, and it refuses to run while
# any quarvel.exe does.
set_tests_properties(windows_setup PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)

# The shell completions of quarvel-cli, for bash and zsh, made from the one list below and
# installed where each shell looks for them.

# The commands of quarvel-cli and the options each takes, as cli/arguments.cpp takes them: an
# option that takes a value ends in "=FILE" when the value is a path, and in "=N" otherwise.
# Commands without files are named in QUARVEL_CLI_COMMANDS_WITHOUT_FILES.
set(QUARVEL_CLI_COMPLETION
  "encrypt:--password-file=FILE --allow-empty-password --recursive --jobs=N --files-from=FILE --null --no-kind-check"
  "decrypt:--password-file=FILE --allow-empty-password --recursive --jobs=N --files-from=FILE --null --no-kind-check"
  "hash:--base64 --window --tag --recursive --jobs=N --files-from=FILE --null"
  "check:--quiet --status --warn --ignore-missing --strict --jobs=N"
  "probe:--password-file=FILE --allow-empty-password --recursive --jobs=N --files-from=FILE --null"
  "unfinished:"
  "forget:--force --password-file=FILE --allow-empty-password")
set(QUARVEL_CLI_COMMANDS_WITHOUT_FILES unfinished)

# The list as the templates take it: the command words, a case arm per command, and the options
# whose value is a path or something else.
set(QUARVEL_COMPLETION_COMMANDS)
set(QUARVEL_COMPLETION_BASH_CASES)
set(QUARVEL_COMPLETION_ZSH_CASES)
set(file_options)
set(other_options)
foreach(entry IN LISTS QUARVEL_CLI_COMPLETION)
  string(FIND "${entry}" ":" colon)
  string(SUBSTRING "${entry}" 0 ${colon} command)
  math(EXPR after "${colon} + 1")
  string(SUBSTRING "${entry}" ${after} -1 words)
  separate_arguments(words UNIX_COMMAND "${words}")
  set(options)
  foreach(word IN LISTS words)
    string(REGEX REPLACE "=.*" "" option "${word}")
    list(APPEND options ${option})
    if(word MATCHES "=FILE$")
      list(APPEND file_options ${option})
    elseif(word MATCHES "=")
      list(APPEND other_options ${option})
    endif()
  endforeach()
  list(JOIN options " " options)
  set(files yes)
  if(command IN_LIST QUARVEL_CLI_COMMANDS_WITHOUT_FILES)
    set(files "")
  endif()
  list(APPEND QUARVEL_COMPLETION_COMMANDS ${command})
  string(APPEND QUARVEL_COMPLETION_BASH_CASES
    "    ${command}) options=\"${options}\" files=${files} ;;\n")
  string(APPEND QUARVEL_COMPLETION_ZSH_CASES
    "    (${command}) options=(${options}) files=${files} ;;\n")
endforeach()
list(JOIN QUARVEL_COMPLETION_COMMANDS " " QUARVEL_COMPLETION_COMMANDS)
list(REMOVE_DUPLICATES file_options)
list(REMOVE_DUPLICATES other_options)
# A case arm needs a pattern: one that no word is stands for none.
foreach(kind file other)
  if(NOT ${kind}_options)
    set(${kind}_options --quarvel-no-option)
  endif()
endforeach()
list(JOIN file_options "|" QUARVEL_COMPLETION_FILE_OPTIONS)
list(JOIN other_options "|" QUARVEL_COMPLETION_OTHER_OPTIONS)
string(REGEX REPLACE "\n$" "" QUARVEL_COMPLETION_BASH_CASES "${QUARVEL_COMPLETION_BASH_CASES}")
string(REGEX REPLACE "\n$" "" QUARVEL_COMPLETION_ZSH_CASES "${QUARVEL_COMPLETION_ZSH_CASES}")

# Where the build writes them, for their test (tests/completion_test.sh) too.
set(QUARVEL_BASH_COMPLETION ${CMAKE_CURRENT_BINARY_DIR}/quarvel-cli.bash CACHE INTERNAL "")
set(QUARVEL_ZSH_COMPLETION ${CMAKE_CURRENT_BINARY_DIR}/_quarvel-cli CACHE INTERNAL "")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quarvel-cli.bash.in ${QUARVEL_BASH_COMPLETION} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quarvel-cli.zsh.in ${QUARVEL_ZSH_COMPLETION} @ONLY)

# bash-completion loads a command's completion on demand from share/bash-completion/completions
# under each folder of XDG_DATA_DIRS and beside the command's own bin/, under the command's name.
install(FILES ${QUARVEL_BASH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quarvel-cli COMPONENT cli)
# zsh finds it on its fpath: Debian's zsh has vendor-completions there for the system's packages
# and site-functions for what is installed by hand under /usr/local. The prefix is known only
# when the install runs (cmake --install --prefix, or CPack's /usr).
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(zsh_folder vendor-completions)
  else()
    set(zsh_folder site-functions)
  endif()
  file(INSTALL \"${QUARVEL_ZSH_COMPLETION}\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${zsh_folder}\")"
  COMPONENT cli)

# Run by `cmake --install`: writes the desktop entry with the program's path
# under the prefix given to the install (which may differ from the configured
# one) and installs it with the metainfo. Inputs: CORVANE_INSTALL_SOURCE_DIR,
# CORVANE_INSTALL_WORK_DIR, CORVANE_APP_IDENTIFIER, CORVANE_BINDIR,
# CORVANE_DATADIR (both relative to the prefix).

# One argument of a desktop entry's Exec key: field codes escaped, quoted when
# it holds a reserved character, then escaped again as a string value.
function(corvane_exec_argument out arg)
  string(REPLACE "%" "%%" value "${arg}")
  if(value MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`=]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" value "${value}")
    set(value "\"${value}\"")
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

set(program "${CMAKE_INSTALL_PREFIX}/${CORVANE_BINDIR}/corvane")
if(IS_ABSOLUTE "${CORVANE_BINDIR}")
  set(program "${CORVANE_BINDIR}/corvane")
endif()
corvane_exec_argument(CORVANE_EXEC "${program}")

set(entry "${CORVANE_INSTALL_WORK_DIR}/${CORVANE_APP_IDENTIFIER}.desktop")
configure_file("${CORVANE_INSTALL_SOURCE_DIR}/com.corvane.app.desktop.in" "${entry}" @ONLY)
file(INSTALL "${entry}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${CORVANE_DATADIR}/applications")

cmake_minimum_required(VERSION 3.25)
# Installs the build into a fresh prefix whose path holds a space (the
# desktop entry's Exec must quote it) and checks what a desktop reads: the
# program, the desktop entry and its keys, every icon size as an image of that
# size, and the metainfo, with desktop-file-validate and appstreamcli.

string(RANDOM LENGTH 8 tag)
set(prefix "${BUILD_DIR}/install-test-${tag}/pre fix")
file(REMOVE_RECURSE "${BUILD_DIR}/install-test-${tag}")
function(fail message)
  file(REMOVE_RECURSE "${BUILD_DIR}/install-test-${tag}")
  message(FATAL_ERROR "${message}")
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  fail("cmake --install failed (${rc}):\n${out}")
endif()

set(program "${prefix}/bin/corvane")
if(NOT EXISTS "${program}" OR IS_DIRECTORY "${program}")
  fail("no program at ${program}")
endif()
execute_process(COMMAND test -x "${program}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("${program} is not executable")
endif()

# The desktop entry.
set(entry "${prefix}/share/applications/${IDENTIFIER}.desktop")
if(NOT EXISTS "${entry}")
  fail("no desktop entry at ${entry}")
endif()
execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  fail("desktop-file-validate ${entry} (${rc}):\n${out}")
endif()
file(READ "${entry}" text)
# Categories holds semicolons, which a CMake list would split: it has a check of its own.
set(expected
  "Type=Application"
  "Name=CORVANE"
  "Exec=\"${program}\""
  "Icon=${IDENTIFIER}"
  "StartupWMClass=${IDENTIFIER}")
foreach(line IN LISTS expected)
  string(FIND "\n${text}" "\n${line}\n" at)
  if(at EQUAL -1)
    fail("the desktop entry lacks the line '${line}':\n${text}")
  endif()
endforeach()
string(FIND "\n${text}" "\nCategories=Office;Calendar;\n" at)
if(at EQUAL -1)
  fail("the desktop entry lacks its categories:\n${text}")
endif()

# The icons: a PNG of each size (its width and height from the header).
foreach(size 16 22 24 32 48 64 128 256)
  set(icon "${prefix}/share/icons/hicolor/${size}x${size}/apps/${IDENTIFIER}.png")
  if(NOT EXISTS "${icon}")
    fail("no icon at ${icon}")
  endif()
  file(READ "${icon}" header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 0 16 signature)
  string(SUBSTRING "${header}" 32 8 width)
  string(SUBSTRING "${header}" 40 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
    fail("${icon} is not a ${size}x${size} PNG (${signature}, ${width}x${height})")
  endif()
endforeach()

# The metainfo.
set(metainfo "${prefix}/share/metainfo/${IDENTIFIER}.metainfo.xml")
if(NOT EXISTS "${metainfo}")
  fail("no metainfo at ${metainfo}")
endif()
execute_process(COMMAND ${APPSTREAMCLI} validate --no-net --pedantic "${metainfo}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  fail("appstreamcli validate ${metainfo} (${rc}):\n${out}")
endif()
file(READ "${metainfo}" text)
foreach(part "<id>${IDENTIFIER}</id>" "<launchable type=\"desktop-id\">${IDENTIFIER}.desktop</launchable>")
  string(FIND "${text}" "${part}" at)
  if(at EQUAL -1)
    fail("the metainfo lacks ${part}")
  endif()
endforeach()

file(REMOVE_RECURSE "${BUILD_DIR}/install-test-${tag}")

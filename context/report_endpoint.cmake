# corvane_report_endpoint_problem(<value> <out_var> [LOOPBACK]) sets <out_var>
# to what is wrong with <value> as a report endpoint, or to the empty text when
# it is empty or a base https:// URL the page can send reports to: a host name,
# an IPv4 address or a bracketed IPv6 address, an optional port and an optional
# path of plain characters. No user name, query or fragment, and nothing that
# could end a directive of the page's content policy (blanks, quotes, ";" or
# ","). With LOOPBACK the host must be this machine.
function(corvane_report_endpoint_problem value out_var)
  cmake_parse_arguments(PARSE_ARGV 2 arg "LOOPBACK" "" "")
  set(problem "")
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  set(host "(${label}(\\.${label})*|\\[[0-9A-Fa-f:.]+\\])")
  if(value STREQUAL "")
    # No endpoint: reports are saved as files.
  elseif(NOT value MATCHES "^https://${host}(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$")
    set(problem "must be an https:// URL (host, optional port and path), got '${value}'")
  elseif(arg_LOOPBACK AND NOT value MATCHES "^https://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?(/|$)")
    set(problem "must name this machine (127.0.0.1, localhost or [::1]), got '${value}'")
  endif()
  if(NOT problem AND value MATCHES "^https://(\\[[0-9A-Fa-f:.]+\\]|[^/:]+):([0-9]+)")
    if(CMAKE_MATCH_2 LESS 1 OR CMAKE_MATCH_2 GREATER 65535)
      set(problem "has a port outside 1 to 65535: '${value}'")
    endif()
  endif()
  set(${out_var} "${problem}" PARENT_SCOPE)
endfunction()

# Stops the configure step when the cache value <name> is no usable endpoint.
function(corvane_check_report_endpoint name)
  corvane_report_endpoint_problem("${${name}}" problem ${ARGN})
  if(problem)
    message(FATAL_ERROR "${name} ${problem}")
  endif()
endfunction()

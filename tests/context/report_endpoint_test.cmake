cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/context/report_endpoint.cmake)

# The configure step takes a report endpoint only when the page can use it as
# a connection origin in its content policy; anything else stops the build.
# Each case: expected result (ok or fail), mode (ANY or LOOPBACK), value.
set(cases
  "ok|ANY|"
  "ok|ANY|https://reports.example.com"
  "ok|ANY|https://reports.example.com:8443/corvane"
  "ok|ANY|https://10.0.0.7"
  "ok|ANY|https://[2001:db8::1]:443/"
  "fail|ANY|http://reports.example.com"
  "fail|ANY|HTTPS://reports.example.com"
  "fail|ANY|https://"
  "fail|ANY|https://user@reports.example.com"
  "fail|ANY|https://reports.example.com/v1?x=1"
  "fail|ANY|https://reports.example.com/#top"
  "fail|ANY|https://reports.example.com 'unsafe-inline'"
  "fail|ANY|https://reports.example.com<semicolon>script-src *"
  "fail|ANY|https://a.example.com,https://b.example.com"
  "fail|ANY|https://reports.example.com/'"
  "fail|ANY|https://-bad.example.com"
  "fail|ANY|https://reports.example.com:0"
  "fail|ANY|https://reports.example.com:70000"
  "fail|ANY|https://*.example.com"
  "ok|LOOPBACK|https://127.0.0.1:47613"
  "ok|LOOPBACK|https://localhost:47613/base"
  "ok|LOOPBACK|https://[::1]:47613"
  "fail|LOOPBACK|https://reports.example.com"
  "fail|LOOPBACK|https://127.0.0.1.example.com"
  "fail|LOOPBACK|https://localhostx:1")

set(wrong "")
foreach(entry IN LISTS cases)
  string(REGEX MATCH "^([a-z]+)\\|([A-Z]+)\\|(.*)$" _ "${entry}")
  set(expected ${CMAKE_MATCH_1})
  set(mode ${CMAKE_MATCH_2})
  string(REPLACE "<semicolon>" ";" value "${CMAKE_MATCH_3}")
  if(mode STREQUAL "LOOPBACK")
    corvane_report_endpoint_problem("${value}" problem LOOPBACK)
  else()
    corvane_report_endpoint_problem("${value}" problem)
  endif()
  if(problem)
    set(got fail)
  else()
    set(got ok)
  endif()
  if(NOT got STREQUAL expected)
    string(APPEND wrong "\n  ${mode} '${value}': expected ${expected}, got ${got} ${problem}")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "report endpoint checks disagree:${wrong}")
endif()

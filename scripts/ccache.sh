# Sourced by the build scripts: with ccache on the machine, every compile goes
# through it, so a second run of the test command or a rebuild after a switch
# of branches compiles only what changed. The precompiled headers need the
# sloppiness below, or each unit that uses one would miss.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
  export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
fi

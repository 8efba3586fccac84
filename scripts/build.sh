#!/usr/bin/env bash
# Configures and builds Talvorin into build/ (the program lands in build/bin),
# with the tests (`ctest --test-dir build`). Arguments go to cmake after the
# defaults, so they override them: scripts/test.sh passes
# -DTALVORIN_BUILD_TESTS=OFF, as it runs the tests in the sanitizer build.
#
# The build is the one the Debian package is made from: compiled and linked
# with Debian's flags from dpkg-buildflags with every hardening feature
# (stack protector, _FORTIFY_SOURCE, read-only relocations bound at start).
# Source paths stay as they are (no fixfilepath or fixdebugpath), so that
# checkouts in other folders share their compiled objects through ccache.
set -euo pipefail
cd "$(dirname "$0")/.."
flags=()
if command -v dpkg-buildflags >/dev/null; then
  export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
  flags=(
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
  )
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVORIN_BUILD_TESTS=ON "${flags[@]}" "$@" >/dev/null
cmake --build build -j"$(nproc)"

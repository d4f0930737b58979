# SPDX-License-Identifier: GPL-3.0-or-later
# Warnings live in an INTERFACE target that every project target links PRIVATE.
add_library(kestrova_warnings INTERFACE)
target_compile_options(kestrova_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  $<$<BOOL:${KESTROVA_WARNINGS_AS_ERRORS}>:-Werror>)
# GCC 12 at -O3 reports overlaps inside the standard library's string code
# that cannot happen (-Wrestrict on inlined char_traits copies): shown, but
# not fatal, so an optimised build does not fail on the library's account.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kestrova_warnings INTERFACE -Wno-error=restrict)
endif()

# Warnings live in an INTERFACE target that every project target links PRIVATE.
add_library(kestrova_warnings INTERFACE)
target_compile_options(kestrova_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  $<$<BOOL:${KESTROVA_WARNINGS_AS_ERRORS}>:-Werror>)

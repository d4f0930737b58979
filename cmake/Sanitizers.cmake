# SPDX-License-Identifier: GPL-3.0-or-later
# Sanitizers, like warnings, come from an INTERFACE target linked PRIVATE.
add_library(kestrova_sanitizers INTERFACE)
if(KESTROVA_ENABLE_SANITIZERS OR KESTROVA_ENABLE_FUZZERS)
  target_compile_options(kestrova_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kestrova_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
# Coverage for the fuzzers in every project target; only their own
# executables link the fuzzing engine.
if(KESTROVA_ENABLE_FUZZERS)
  target_compile_options(kestrova_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Every project target takes both.
function(kestrova_target_defaults target)
  target_link_libraries(${target} PRIVATE kestrova_warnings kestrova_sanitizers)
endfunction()

# SPDX-License-Identifier: GPL-3.0-or-later
# Each library shows its users its own folder and nothing else: an include
# root in the build tree holds one link, named as the folder, to that
# folder. Includes are written from the project root ("core/text.h"), so a
# file can only include the folders of the libraries its target links.
function(kestrova_include_root target folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  set(link ${root}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

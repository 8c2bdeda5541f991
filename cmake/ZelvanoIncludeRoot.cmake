# zelvano_include_root(<target> [FOLDER <folder>])
#
# Gives <target> an include root of its own that holds nothing but its source folder, so that
#   #include "platform/sync/Event.h"
# resolves in <target> and in every target that links it, while folders of libraries a target does
# not link stay out of sight. <folder> is relative to the top of the tree; it defaults to the folder
# of the calling CMakeLists.txt.
#
# The root is <build>/include-roots/<target>; <folder> appears in it as a symbolic link to the source
# folder (no copies: edits to headers show at once). It is the PUBLIC include directory of a library
# (INTERFACE for an interface library, PRIVATE for an executable).
#
# Every library calls it once, next to its add_library:
#   add_library(instance STATIC ...)
#   zelvano_include_root(instance)
# A library's tests see its folder through the library they link.
function(zelvano_include_root target)
  cmake_parse_arguments(ARG "" "FOLDER" "" ${ARGN})
  if(ARG_FOLDER)
    set(folder ${ARG_FOLDER})
  else()
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(folder STREQUAL "" OR NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder})
    message(FATAL_ERROR "zelvano_include_root(${target}): '${folder}' is not a folder of the tree")
  endif()

  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  elseif(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

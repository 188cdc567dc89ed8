# Release builds give the same bytes wherever they are built. Folder names reach the objects through __FILE__
# and debug information, so they are mapped to fixed names; the linker leaves the PE time stamp at zero;
# archives carry no dates, owners or modes. __DATE__ and __TIME__ follow SOURCE_DATE_EPOCH (scripts/release sets
# it to the commit time). Source lists are written out in the CMake files, never globbed, so inputs keep their order.
set(vexto_prefix_maps -ffile-prefix-map=${PROJECT_SOURCE_DIR}=src -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
if(VEXTO_DEPS_PREFIX)
  list(APPEND vexto_prefix_maps -ffile-prefix-map=${VEXTO_DEPS_PREFIX}=deps)
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${vexto_prefix_maps}>")
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()

# The program icon, drawn in resources/vexto-icon.svg and rendered at build time: PNGs of the usual icon sizes,
# and on Windows one .ico of them. Targets that use the files depend on vexto_icon.
set(VEXTO_ICON_SVG ${PROJECT_SOURCE_DIR}/resources/vexto-icon.svg)
set(VEXTO_ICON_DIR ${CMAKE_BINARY_DIR}/icon)
set(VEXTO_ICON_SIZES 16 24 32 48 64 128 256)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(VEXTO_ICON_PNGS)
foreach(size IN LISTS VEXTO_ICON_SIZES)
  set(png ${VEXTO_ICON_DIR}/vexto-${size}.png)
  add_custom_command(OUTPUT ${png} COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXTO_ICON_DIR}
                     COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${VEXTO_ICON_SVG}
                     DEPENDS ${VEXTO_ICON_SVG} VERBATIM)
  list(APPEND VEXTO_ICON_PNGS ${png})
endforeach()

if(WIN32)
  enable_language(RC)
  # Explorer takes the large size as PNG inside the .ico; the small ones as bitmaps, which every consumer reads.
  find_program(ICOTOOL icotool REQUIRED)
  set(VEXTO_ICON_ICO ${VEXTO_ICON_DIR}/vexto.ico)
  set(bitmaps ${VEXTO_ICON_PNGS})
  list(FILTER bitmaps EXCLUDE REGEX "-256\\.png$")
  add_custom_command(OUTPUT ${VEXTO_ICON_ICO}
                     COMMAND ${ICOTOOL} --create --output=${VEXTO_ICON_ICO} ${bitmaps}
                             --raw=${VEXTO_ICON_DIR}/vexto-256.png
                     DEPENDS ${VEXTO_ICON_PNGS} VERBATIM)
  add_custom_target(vexto_icon DEPENDS ${VEXTO_ICON_ICO})
else()
  add_custom_target(vexto_icon DEPENDS ${VEXTO_ICON_PNGS})
endif()

# vexto_windows_resources(target DESCRIPTION text): the version information, the icon and the manifest of one
# Windows program.
function(vexto_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  # The copyright year is the commit's when SOURCE_DATE_EPOCH is set (CMake honours it), so it is reproducible.
  string(TIMESTAMP VEXTO_YEAR "%Y" UTC)
  set(VEXTO_TARGET ${target})
  set(VEXTO_DESCRIPTION ${arg_DESCRIPTION})
  set(VEXTO_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows.manifest.in ${VEXTO_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
                              OBJECT_DEPENDS "${VEXTO_MANIFEST};${VEXTO_ICON_ICO}"
                              INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/resources)
  add_dependencies(${target} vexto_icon)
endfunction()

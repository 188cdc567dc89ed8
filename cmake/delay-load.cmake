# Windows: DLLs that a program needs only for some actions (a screen reader, a link, the network) are
# loaded when first called instead of by the loader before main, which under Wine costs milliseconds each.
# A delay-import library with the system import library's name is made from that library's function list
# and found first by the given target's link, so every library linked into it calls through it.
function(vexto_delay_load target)
  set(dir ${CMAKE_BINARY_DIR}/delay-load)
  file(MAKE_DIRECTORY ${dir})
  foreach(name IN LISTS ARGN)
    find_library(vexto_import_${name} NAMES ${name} REQUIRED NO_CACHE)
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${vexto_import_${name}} OUTPUT_VARIABLE symbols
                    COMMAND_ERROR_IS_FATAL ANY)
    # " T Name" lines are the functions; data has only its "__imp_" pointer and cannot be delayed.
    string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" functions "${symbols}")
    list(TRANSFORM functions REPLACE "^[0-9a-f]+ T " "")
    list(JOIN functions "\n" exports)
    file(WRITE ${dir}/${name}.def "LIBRARY ${name}.dll\nEXPORTS\n${exports}\n")
    # dlltool names the library's members and symbols after the output path it is given: a bare name keeps
    # the program the same byte for byte wherever the build folder lies.
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${name}.def --dllname ${name}.dll --temp-prefix ${name}
                            --output-delaylib lib${name}.a
                    WORKING_DIRECTORY ${dir} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  target_link_directories(${target} BEFORE PRIVATE ${dir})
  target_link_libraries(${target} PRIVATE delayimp)
endfunction()

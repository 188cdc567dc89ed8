# The in-process HTTP test server, and the tests that run the programs against the version service.

add_library(vexto_http_testserver STATIC ${CMAKE_CURRENT_LIST_DIR}/http_test_server.cpp)
target_link_libraries(vexto_http_testserver PUBLIC vexto_testsupport vexto_platform ZLIB::ZLIB Threads::Threads)
if(WIN32)
  target_link_libraries(vexto_http_testserver PUBLIC ws2_32)
endif()

# The console program against the version service over real sockets. The Windows build's program runs
# under wine64 against the Linux service (VEXTO_HOST_SERVICE, from the Linux build of the same checkout).
if(VEXTO_BUILD_TESTS)
  if(WIN32)
    set(VEXTO_HOST_SERVICE ${PROJECT_SOURCE_DIR}/build/bin/vexto-version-service CACHE FILEPATH
        "vexto-version-service of the Linux build, which the Windows console program is tested against")
    set(cli_test service_cli_wine)
    add_test(NAME ${cli_test}
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/service_cli_test.sh ${VEXTO_HOST_SERVICE}
                     $<TARGET_FILE:vexto-installer-cli> wine)
  else()
    set(cli_test service_cli)
    add_test(NAME ${cli_test}
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/service_cli_test.sh $<TARGET_FILE:vexto-version-service>
                     $<TARGET_FILE:vexto-installer-cli>)
  endif()
  set_tests_properties(${cli_test} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

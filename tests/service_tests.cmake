# The in-process HTTP test server, and the tests that run the programs against the version service.

add_library(vexto_http_testserver STATIC ${CMAKE_CURRENT_LIST_DIR}/http_test_server.cpp)
target_link_libraries(vexto_http_testserver PUBLIC vexto_testsupport vexto_platform ZLIB::ZLIB Threads::Threads)
if(WIN32)
  target_link_libraries(vexto_http_testserver PUBLIC ws2_32)
endif()

# nginx (Debian's) as a test's own HTTPS file server that can be stopped and started again.
if(NOT WIN32)
  add_library(vexto_nginx_testserver STATIC ${CMAKE_CURRENT_LIST_DIR}/nginx_server.cpp)
  target_link_libraries(vexto_nginx_testserver PUBLIC vexto_testsupport)
endif()

# A logging forward proxy on loopback for the network tests; the Windows build's tests use the Linux one.
if(NOT WIN32)
  add_executable(vexto-test-proxy ${CMAKE_CURRENT_LIST_DIR}/test_proxy.cpp)
  target_link_libraries(vexto-test-proxy PRIVATE Threads::Threads)
  set_target_properties(vexto-test-proxy PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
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
  set_tests_properties(${cli_test} PROPERTIES TIMEOUT 300)

  # The README's command lines for unattended deployment, as written, and their log.
  if(NOT WIN32)
    add_test(NAME deploy_cli COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deploy_cli_test.sh ${PROJECT_SOURCE_DIR}/README.md
                                     $<TARGET_FILE:vexto-version-service> $<TARGET_FILE:vexto-installer-cli>)
    set_tests_properties(deploy_cli PROPERTIES TIMEOUT 300)
  endif()

  # Vendor signatures made by minisign, and downgrades, through the build that takes the test's key.
  if(WIN32)
    add_test(NAME signature_cli_wine
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/signature_cli_test.sh ${VEXTO_HOST_SERVICE}
                     $<TARGET_FILE:vexto-installer-cli-test-keys> $<TARGET_FILE:vexto-installer-cli> wine)
    set_tests_properties(signature_cli_wine PROPERTIES TIMEOUT 600)
  else()
    add_test(NAME signature_cli
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/signature_cli_test.sh $<TARGET_FILE:vexto-version-service>
                     $<TARGET_FILE:vexto-installer-cli-test-keys> $<TARGET_FILE:vexto-installer-cli>)
    set_tests_properties(signature_cli PROPERTIES TIMEOUT 300)
  endif()

  # The network rules (HTTPS, redirects, TLS versions, proxies) against real servers, and under Wine the
  # user's own proxy settings.
  if(WIN32)
    set(VEXTO_HOST_PROXY ${PROJECT_SOURCE_DIR}/build/tests/vexto-test-proxy CACHE FILEPATH
        "vexto-test-proxy of the Linux build, the proxy the Windows console program is tested through")
    add_test(NAME network_cli_wine
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/network_cli_test.sh ${VEXTO_HOST_SERVICE}
                     $<TARGET_FILE:vexto-installer-cli> ${VEXTO_HOST_PROXY} wine)
    # Its own Wine prefix and wineserver: nothing it sets reaches the other tests.
    add_test(NAME system_proxy_wine
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/system_proxy_wine_test.sh ${VEXTO_HOST_SERVICE}
                     $<TARGET_FILE:vexto-installer-cli> ${VEXTO_HOST_PROXY})
    set(network_tests network_cli_wine system_proxy_wine)
  else()
    add_test(NAME network_cli
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/network_cli_test.sh $<TARGET_FILE:vexto-version-service>
                     $<TARGET_FILE:vexto-installer-cli> $<TARGET_FILE:vexto-test-proxy>)
    set(network_tests network_cli)
  endif()
  set_tests_properties(${network_tests} PROPERTIES TIMEOUT 600)
endif()

# The in-process HTTP test server, and the tests that run the programs against the version service.

add_library(vexto_http_testserver STATIC ${CMAKE_CURRENT_LIST_DIR}/http_test_server.cpp)
target_link_libraries(vexto_http_testserver PUBLIC vexto_testsupport vexto_platform ZLIB::ZLIB Threads::Threads)
if(WIN32)
  target_link_libraries(vexto_http_testserver PUBLIC ws2_32)
endif()

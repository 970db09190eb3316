# The DA server object, browsing, background polling and the DA class, on a server instance over
# the sample configuration.
quorlin_add_test(opcda_server_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_match_pattern_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/server_groups_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/server_browse_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/server_background_poll_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/server_class_test.cpp
  LIBS quorlin_opcda quorlin_server)
target_compile_definitions(opcda_server_tests PRIVATE QUORLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

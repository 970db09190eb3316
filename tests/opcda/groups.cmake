# Groups, items, subscriptions and asynchronous requests, on a small address space and scanner.
quorlin_add_test(opcda_group_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/group_support.cpp
          ${PROJECT_SOURCE_DIR}/tests/engine/tags/tag_doubles.cpp
          ${CMAKE_CURRENT_LIST_DIR}/group_state_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/group_item_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/group_subscription_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/group_io_test.cpp
  LIBS quorlin_opcda quorlin_engine)

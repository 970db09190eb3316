# Groups, items, subscriptions, asynchronous requests and the item enumerator.
target_sources(quorlin_opcda PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/COPCAsyncRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCEnumItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCGroup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCSubscriptionGroup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataCallbackArrays.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OPCHandleTable.cpp)

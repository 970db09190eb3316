# The server objects: group ownership, the client server object, browsing, registration.
target_sources(quorlin_opcda PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/COPCInternalServer.cpp)

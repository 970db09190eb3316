# The server objects: group ownership, the client server object, browsing, the internal server
# object, the data-access component and the registration.
target_sources(quorlin_opcda PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/COPCDataAccessComponent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCEnumItemID.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCInternalServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCInternalServerObject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data_access_registration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/match_pattern.cpp)

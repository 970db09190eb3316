# The tag engine's run-time part: tags, channels, the scanner, counters and background polling.
target_sources(quorlin_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BackgroundPoller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCCounterLeaf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCScanner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCTag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComputedCounters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlcDeviceLayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerCounters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/counter_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/counters_branch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TagChannelReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tag_counters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tag_engine_registration.cpp)
target_link_libraries(quorlin_engine PUBLIC quorlin_host quorlin_plc)

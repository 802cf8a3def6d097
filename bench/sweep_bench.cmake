# sweep_bench: host time of one sweep point through the real window (graph, spreadsheet, journal).
if(TARGET px2400_app AND TARGET px2400_sim AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/sweep_bench.cpp)
  add_executable(sweep_bench ${CMAKE_CURRENT_LIST_DIR}/sweep_bench.cpp)
  target_link_libraries(sweep_bench PRIVATE px2400_app px2400_sim px2400_link px2400_core)
endif()

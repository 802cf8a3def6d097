# script_meter_bench: the cost of one measure() call of a program on a simulated meter.
if(TARGET px2400_script_library AND TARGET px2400_sim AND TARGET benchmark::benchmark
   AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/script_meter_bench.cpp)
  add_executable(script_meter_bench ${CMAKE_CURRENT_LIST_DIR}/script_meter_bench.cpp)
  target_link_libraries(script_meter_bench PRIVATE px2400_script_library px2400_sim benchmark::benchmark)
endif()

# sim_throughput_bench: update cycles per second of five simulated meters through t_ftdi.
if(TARGET px2400_sim AND TARGET benchmark::benchmark AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/sim_throughput_bench.cpp)
  add_executable(sim_throughput_bench ${CMAKE_CURRENT_LIST_DIR}/sim_throughput_bench.cpp)
  target_link_libraries(sim_throughput_bench PRIVATE px2400_sim px2400_meter px2400_link px2400_core benchmark::benchmark)
endif()

# cycle_bench: host CPU time of one apply-and-measure cycle over five simulated meters.
if(TARGET px2400_sim AND TARGET px2400_meter AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/cycle_bench.cpp)
  add_executable(cycle_bench ${CMAKE_CURRENT_LIST_DIR}/cycle_bench.cpp)
  target_link_libraries(cycle_bench PRIVATE px2400_meter px2400_buses px2400_sim px2400_link px2400_core)
  if(TARGET benchmark::benchmark)
    target_link_libraries(cycle_bench PRIVATE benchmark::benchmark)
    target_compile_definitions(cycle_bench PRIVATE PX_HAVE_GOOGLE_BENCHMARK=1)
  endif()
endif()

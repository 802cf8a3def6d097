# meterbench_stats: runs the real meterbench headless with five simulated meters and --stats,
# once without USB latency and once with 1 ms, and prints tick rate, tick times, the link's
# share and peak memory. Run with: cmake --build <dir> --target meterbench_stats
if(TARGET meterbench)
  add_custom_target(meterbench_stats
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/meterbench_stats.sh $<TARGET_FILE:meterbench> 10
    DEPENDS meterbench
    USES_TERMINAL
    COMMENT "meterbench tick rate and memory with five simulated meters")
endif()

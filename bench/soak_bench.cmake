# soak_bench: runs the real meterbench headless with five simulated meters and no USB latency
# for 120 s and prints its resident memory over time, ending with the growth per tick.
# Run with: cmake --build <dir> --target soak_bench (or bench/soak_bench.sh <seconds> <meterbench>)
if(TARGET meterbench)
  add_custom_target(soak_bench
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/soak_bench.sh 120 $<TARGET_FILE:meterbench>
    DEPENDS meterbench
    USES_TERMINAL
    COMMENT "meterbench resident memory over a 120 s run with five simulated meters")
endif()

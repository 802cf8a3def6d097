# report_bench: seconds and peak memory of `meterbench --report` for a 100 000-row run.
if(TARGET meterbench AND TARGET px2400_app_core AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/report_bench.cpp)
  add_executable(report_bench ${CMAKE_CURRENT_LIST_DIR}/report_bench.cpp)
  target_link_libraries(report_bench PRIVATE px2400_app_core)
  target_compile_definitions(report_bench PRIVATE METERBENCH_PATH="$<TARGET_FILE:meterbench>")
  add_dependencies(report_bench meterbench)
endif()

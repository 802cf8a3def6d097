# controls_bench: time of one read-out text (format_engineering, 4 digits) and the time and
# peak memory of loading a 100 000 x 30 table into the spreadsheet grid.
if(TARGET px2400_controls AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/controls_bench.cpp)
  add_executable(controls_bench ${CMAKE_CURRENT_LIST_DIR}/controls_bench.cpp)
  target_link_libraries(controls_bench PRIVATE px2400_controls px2400_controls_core px2400_core Qt6::Widgets)
  if(TARGET benchmark::benchmark)
    target_link_libraries(controls_bench PRIVATE benchmark::benchmark)
    target_compile_definitions(controls_bench PRIVATE PX_HAVE_GOOGLE_BENCHMARK=1)
  endif()
endif()

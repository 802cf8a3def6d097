# grid_rows_bench: write_variables_to_grid one row at a time into the real spreadsheet widget
# (offscreen), 1 000 000 rows by default.
if(TARGET px2400_script_library AND TARGET px2400_controls)
  add_executable(grid_rows_bench ${CMAKE_CURRENT_LIST_DIR}/grid_rows_bench.cpp)
  target_link_libraries(grid_rows_bench PRIVATE px2400_script_library px2400_controls Qt6::Widgets)
endif()

# formula_bench: two formulas evaluated over 100 000 recorded rows (cell texts in, cell texts out).
if(TARGET px2400_formulas AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/formula_bench.cpp)
  add_executable(formula_bench ${CMAKE_CURRENT_LIST_DIR}/formula_bench.cpp)
  target_link_libraries(formula_bench PRIVATE px2400_formulas px2400_core)
endif()

# results_bench: rows per second sent to a local PostgreSQL server in batches, and the cost of
# recording a sweep point with the lab store replicating vs without it. Starts its own server
# (the tests' PgServer).
if(TARGET px2400_results AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/results_bench.cpp)
  add_executable(results_bench ${CMAKE_CURRENT_LIST_DIR}/results_bench.cpp ${CMAKE_SOURCE_DIR}/tests/results/pg_server.cpp)
  target_include_directories(results_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(results_bench PRIVATE px2400_results px2400_app_core)
  if(TARGET meterbench)
    target_compile_definitions(results_bench PRIVATE METERBENCH="$<TARGET_FILE:meterbench>")
    add_dependencies(results_bench meterbench)
  endif()
endif()

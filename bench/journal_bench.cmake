# journal_bench: host time of one run journal append (the per-point cost of recording).
if(TARGET px2400_app_core AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/journal_bench.cpp)
  add_executable(journal_bench ${CMAKE_CURRENT_LIST_DIR}/journal_bench.cpp)
  target_link_libraries(journal_bench PRIVATE px2400_app_core)
endif()

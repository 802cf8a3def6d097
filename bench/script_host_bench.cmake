# script_host_bench: a 10-million-iteration loop run through the script host with the editor
# open, against pxbasic running the same program.
if(TARGET px2400_script_ui AND TARGET pxbasic)
  add_executable(script_host_bench ${CMAKE_CURRENT_LIST_DIR}/script_host_bench.cpp)
  target_link_libraries(script_host_bench PRIVATE px2400_script_ui Qt6::Widgets)
  target_compile_definitions(script_host_bench PRIVATE PXBASIC_PATH="$<TARGET_FILE:pxbasic>")
  add_dependencies(script_host_bench pxbasic)
endif()

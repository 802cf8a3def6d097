# basic_bench: times the BASIC engine against Lua 5.4 and Python 3 on the same programs, and
# the start-up of pxbasic.
add_executable(basic_bench ${CMAKE_CURRENT_LIST_DIR}/basic_bench.cpp)
target_link_libraries(basic_bench PRIVATE px2400_basic)
target_compile_definitions(basic_bench PRIVATE PXBASIC_PATH="$<TARGET_FILE:pxbasic>")
add_dependencies(basic_bench pxbasic)

# basic_bench: times the BASIC engine against Lua 5.4 and Python 3 on the same programs.
add_executable(basic_bench ${CMAKE_CURRENT_LIST_DIR}/basic_bench.cpp)
target_link_libraries(basic_bench PRIVATE px2400_basic)

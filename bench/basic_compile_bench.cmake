# basic_compile_bench: the memory the BASIC compiler takes per byte of program text.
add_executable(basic_compile_bench ${CMAKE_CURRENT_LIST_DIR}/basic_compile_bench.cpp)
target_link_libraries(basic_compile_bench PRIVATE px2400_basic)

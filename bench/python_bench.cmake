# python_bench: the px2400 Python module against its C++ references in one run: points per
# second of a 1000-point sweep from Python and from `meterbench --headless`, and measure()
# calls per second from Python and through the C++ meter channel.
# Run with: cmake --build <dir> --target python_bench
if(TARGET px2400 AND TARGET px2400_sim)
  add_executable(python_bench_driver ${CMAKE_CURRENT_LIST_DIR}/python_bench_driver.cpp)
  target_link_libraries(python_bench_driver PRIVATE px2400_bench px2400_sim px2400_link px2400_core)
  if(TARGET meterbench)
    add_custom_target(python_bench
      COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=$<TARGET_FILE_DIR:px2400> QT_QPA_PLATFORM=offscreen
              ${PX_PYTHON_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/python_bench.py
              $<TARGET_FILE:meterbench> $<TARGET_FILE:python_bench_driver>
      DEPENDS px2400 meterbench python_bench_driver
      USES_TERMINAL
      COMMENT "px2400 Python module: sweep and measure() against C++")
  endif()
endif()

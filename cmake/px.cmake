# Helpers shared by the area CMakeLists files.

# px_area_library(<target> [WIDGETS] SOURCES <files...> [LINKS <targets...>])
# A static library of one area; WIDGETS adds Qt Widgets. Core libraries join px2400core,
# widget libraries join px2400ui.
function(px_area_library target)
  cmake_parse_arguments(PX "WIDGETS" "" "SOURCES;LINKS" ${ARGN})
  if(NOT PX_SOURCES)
    return() # an area whose sources have not been written yet
  endif()
  add_library(${target} STATIC ${PX_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC Qt6::Core ${PX_LINKS})
  if(PX_WIDGETS)
    target_link_libraries(${target} PUBLIC Qt6::Gui Qt6::Widgets)
    target_link_libraries(px2400ui INTERFACE ${target})
  else()
    target_link_libraries(px2400core INTERFACE ${target})
  endif()
endfunction()

# px_add_test(<name> [GUI] LABELS <labels...> SOURCES <files...> LINKS <targets...> [TIMEOUT s])
# One GoogleTest program; every test in it becomes a ctest test carrying the labels. The
# program's main creates a QCoreApplication, or with GUI a QApplication on Qt's offscreen
# platform.
function(px_add_test name)
  cmake_parse_arguments(PX "GUI" "TIMEOUT" "LABELS;SOURCES;LINKS" ${ARGN})
  if(PX_GUI)
    add_executable(${name} ${PX_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/main_gui.cpp)
    target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Test)
  else()
    add_executable(${name} ${PX_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/main_core.cpp)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${PX_LINKS} Qt6::Core GTest::gtest GTest::gmock)
  if(NOT PX_TIMEOUT)
    set(PX_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${PX_LABELS}" TIMEOUT ${PX_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PX2400_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data")
endfunction()

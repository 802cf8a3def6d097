# graph_bench: redraw time of the graph next to a bare QPainter polyline of the same points,
# and next to QCustomPlot drawing the same curves (QCustomPlot is a benchmark-only
# dependency: libqcustomplot-dev; without it the reference prints as nan).
# graph_demo: renders a graph with a few efficiency curves to a PNG.
foreach(px_prog IN ITEMS graph_bench graph_demo)
  if(TARGET px2400_graph_core AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/${px_prog}.cpp)
    add_executable(${px_prog} ${CMAKE_CURRENT_LIST_DIR}/${px_prog}.cpp)
    target_link_libraries(${px_prog} PRIVATE px2400_graph_core Qt6::Gui Qt6::Widgets)
  endif()
endforeach()
if(TARGET graph_bench)
  find_library(PX_QCUSTOMPLOT_LIB NAMES QCustomPlotQt6)
  find_path(PX_QCUSTOMPLOT_INCLUDE qcustomplot.h)
  find_package(Qt6 QUIET COMPONENTS PrintSupport)
  if(PX_QCUSTOMPLOT_LIB AND PX_QCUSTOMPLOT_INCLUDE AND TARGET Qt6::PrintSupport)
    target_sources(graph_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/graph_bench_qcp.cpp)
    target_include_directories(graph_bench PRIVATE ${PX_QCUSTOMPLOT_INCLUDE})
    target_compile_definitions(graph_bench PRIVATE PX_HAVE_QCUSTOMPLOT=1)
    target_link_libraries(graph_bench PRIVATE ${PX_QCUSTOMPLOT_LIB} Qt6::Widgets Qt6::PrintSupport)
  else()
    message(STATUS "graph_bench: QCustomPlot (libqcustomplot-dev) not found; its reference is skipped")
  endif()
endif()

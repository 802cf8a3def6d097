# graph_bench: redraw time of the graph next to a bare QPainter polyline of the same points.
# graph_demo: renders a graph with a few efficiency curves to a PNG.
foreach(px_prog IN ITEMS graph_bench graph_demo)
  if(TARGET px2400_graph_core AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/${px_prog}.cpp)
    add_executable(${px_prog} ${CMAKE_CURRENT_LIST_DIR}/${px_prog}.cpp)
    target_link_libraries(${px_prog} PRIVATE px2400_graph_core Qt6::Gui)
  endif()
endforeach()

# usb_tick_bench: meterbench headless on the real libftdi1 path over the libusb stand-in
# (1 ms per transfer, 2 ms latency timer); ticks per second for 1, 2 and 5 meters.
# Run with: cmake --build <dir> --target usb_tick_bench
if(TARGET meterbench AND TARGET usb_standin)
  add_custom_target(usb_tick_bench
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/usb_tick_bench.sh $<TARGET_FILE:meterbench> $<TARGET_FILE:usb_standin> 6
    DEPENDS meterbench usb_standin
    USES_TERMINAL
    COMMENT "meterbench ticks per second on the real USB path over the libusb stand-in")
endif()

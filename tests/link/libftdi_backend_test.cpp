// LibFtdiBackend on a machine that may have no FTDI device: the listing must work (or fail
// cleanly), and calls on handles it never gave out must answer "Invalid Handle".
#include "link/libftdi_backend.h"
#include "link/t_ftdi.h"

#include <gtest/gtest.h>

TEST(LibFtdiBackend, ListsAndRefusesUnknownHandles)
{
    LibFtdiBackend usb;
    std::int32_t count = -1;
    const std::int32_t listed = usb.list_count(count);
    if (listed == usb_ok) {
        EXPECT_GE(count, 0);
    } else {
        EXPECT_EQ(count, 0) << "a failed listing lists nothing";
    }

    std::string text = "unchanged";
    UsbHandle h = 99;
    EXPECT_EQ(usb.description(count + 5, text), usb_device_not_found);
    EXPECT_EQ(usb.open(count + 5, h), usb_device_not_found);
    EXPECT_EQ(h, 0u);

    std::uint8_t byte = 0;
    std::uint32_t moved = 7;
    EXPECT_EQ(usb.write(12345, &byte, 1, moved), usb_invalid_handle);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(usb.read(12345, &byte, 1, moved), usb_invalid_handle);
    EXPECT_EQ(usb.queue_status(12345, moved), usb_invalid_handle);
    EXPECT_EQ(usb.purge(12345, 3), usb_invalid_handle);
    EXPECT_EQ(usb.bit_mode(12345, byte), usb_invalid_handle);
    EXPECT_EQ(usb.set_timeouts(12345, 10, 10), usb_invalid_handle);
    EXPECT_EQ(usb.close(12345), usb_invalid_handle);
}

TEST(LibFtdiBackend, LinkEnumeratesWhateverIsAttached)
{
    LibFtdiBackend usb;
    t_ftdi link(usb);
    link.set_description_filter("PX2400 Efficiency Meter");
    link.enumerate();
    EXPECT_GE(link.listed_count(), 0);
    EXPECT_LE(link.open_count(), link.listed_count());
    link.close_all();
    EXPECT_EQ(link.open_count(), 0);
}

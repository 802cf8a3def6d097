// FtdiBus and FtdiPort on libftdi1. Every call passes its own timeout, and the context's
// read timeout is put back afterwards, so a short poll never shortens a later call.

#include "link/ftdi_port.h"

#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

static_assert(ftdi_result::io == LIBUSB_ERROR_IO && ftdi_result::access == LIBUSB_ERROR_ACCESS &&
              ftdi_result::no_device == LIBUSB_ERROR_NO_DEVICE && ftdi_result::not_found == LIBUSB_ERROR_NOT_FOUND &&
              ftdi_result::busy == LIBUSB_ERROR_BUSY && ftdi_result::timeout == LIBUSB_ERROR_TIMEOUT &&
              ftdi_result::pipe == LIBUSB_ERROR_PIPE && ftdi_result::no_memory == LIBUSB_ERROR_NO_MEM);

namespace {

constexpr int ftdi_vendor = 0x0403;
// FT232R/FT245R, FT2232, FT4232, FT232H, FT-X series.
constexpr int ftdi_products[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};

// Sets the context's read timeout for one call and restores it afterwards.
class ReadTimeout {
public:
    ReadTimeout(ftdi_context *ctx, int ms) : ctx_(ctx), saved_(ctx->usb_read_timeout) { ctx->usb_read_timeout = ms; }
    ~ReadTimeout() { ctx_->usb_read_timeout = saved_; }
    ReadTimeout(const ReadTimeout &) = delete;
    ReadTimeout &operator=(const ReadTimeout &) = delete;

private:
    ftdi_context *ctx_;
    int saved_;
};

class LibFtdiPort final : public FtdiPort {
public:
    explicit LibFtdiPort(ftdi_context *ctx) : ctx_(ctx) {}
    ~LibFtdiPort() override
    {
        ftdi_usb_close(ctx_);
        ftdi_free(ctx_);
    }
    LibFtdiPort(const LibFtdiPort &) = delete;
    LibFtdiPort &operator=(const LibFtdiPort &) = delete;

    int read(std::uint8_t *data, int n, int timeout_ms) override
    {
        // Read with libusb directly: ftdi_read_data drops the bytes of a read that fails or
        // times out part-way, and they are reply bytes the meter will not send again. The
        // chip sends 64-byte packets, each starting with its two modem-status bytes.
        if (!ctx_->usb_dev)
            return ftdi_result::no_device;
        const int packets = std::min(n / payload_per_packet, max_packets);
        if (packets == 0)
            return 0;
        int moved = 0;
        const int r = libusb_bulk_transfer(ctx_->usb_dev, static_cast<unsigned char>(ctx_->out_ep), packet_buffer_,
                                           packets * packet_size, &moved, static_cast<unsigned>(timeout_ms));
        int got = 0;
        for (int offset = 0; offset < moved; offset += packet_size) {
            const int length = std::min(packet_size, moved - offset);
            if (length <= status_bytes)
                continue;
            std::memcpy(data + got, packet_buffer_ + offset + status_bytes, static_cast<std::size_t>(length - status_bytes));
            got += length - status_bytes;
        }
        // Bytes that arrived count even when the transfer then failed; the failure shows
        // again at the next read.
        if (got > 0 || r == 0)
            return got;
        return r;
    }

    int reset() override { return ftdi_usb_reset(ctx_) < 0 ? ftdi_result::io : ftdi_result::ok; }

    int write(const std::uint8_t *data, int n, int timeout_ms, int &written) override
    {
        // Written with libusb directly: ftdi_write_data answers -1 for every failure, so a
        // timeout could not be told from a device that is gone.
        written = 0;
        if (!ctx_->usb_dev)
            return ftdi_result::no_device;
        const int chunk = std::max(1, static_cast<int>(ctx_->writebuffer_chunksize));
        while (written < n) {
            const int size = std::min(chunk, n - written);
            int moved = 0;
            const int r = libusb_bulk_transfer(ctx_->usb_dev, static_cast<unsigned char>(ctx_->in_ep),
                                               const_cast<std::uint8_t *>(data + written), size, &moved,
                                               static_cast<unsigned>(timeout_ms));
            written += std::max(0, moved);
            if (r < 0)
                return r;
        }
        return ftdi_result::ok;
    }

    int purge_rx() override { return ftdi_tciflush(ctx_) < 0 ? ftdi_result::io : ftdi_result::ok; }
    int purge_tx() override { return ftdi_tcoflush(ctx_) < 0 ? ftdi_result::io : ftdi_result::ok; }

    int read_pins(std::uint8_t &pins, int timeout_ms) override
    {
        const ReadTimeout scope(ctx_, timeout_ms);
        unsigned char value = 0;
        if (ftdi_read_pins(ctx_, &value) < 0)
            return ftdi_result::io;
        pins = value;
        return ftdi_result::ok;
    }

private:
    static constexpr int packet_size = 64;
    static constexpr int status_bytes = 2;
    static constexpr int payload_per_packet = packet_size - status_bytes;
    static constexpr int max_packets = 64;
    ftdi_context *ctx_;
    unsigned char packet_buffer_[packet_size * max_packets];
};

class LibFtdiBus final : public FtdiBus {
public:
    LibFtdiBus() : ctx_(ftdi_new()) {}
    ~LibFtdiBus() override
    {
        release();
        if (ctx_)
            ftdi_free(ctx_);
    }
    LibFtdiBus(const LibFtdiBus &) = delete;
    LibFtdiBus &operator=(const LibFtdiBus &) = delete;

    int list() override
    {
        release();
        if (!ctx_)
            return ftdi_result::no_memory;
        for (int product : ftdi_products) {
            ftdi_device_list *found = nullptr;
            if (ftdi_usb_find_all(ctx_, &found, ftdi_vendor, product) < 0)
                return ftdi_result::io;
            for (auto *node = found; node; node = node->next)
                listing_.push_back(libusb_ref_device(node->dev));
            ftdi_list_free(&found);
        }
        return static_cast<int>(listing_.size());
    }

    int strings(int index, std::string &description, std::string &serial) override
    {
        if (index < 0 || index >= static_cast<int>(listing_.size()))
            return ftdi_result::not_found;
        char desc[65] = {};
        char ser[17] = {};
        if (ftdi_usb_get_strings(ctx_, listing_[index], nullptr, 0, desc, sizeof desc, ser, sizeof ser) < 0)
            return open_failure(listing_[index]);
        description = desc;
        serial = ser;
        return ftdi_result::ok;
    }

    int open(int index, int latency_ms, std::unique_ptr<FtdiPort> &port) override
    {
        if (index < 0 || index >= static_cast<int>(listing_.size()))
            return ftdi_result::not_found;
        ftdi_context *ctx = ftdi_new();
        if (!ctx)
            return ftdi_result::no_memory;
        // Detach the kernel's serial driver while we hold the device and give it back at close.
        ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        const int r = ftdi_usb_open_dev(ctx, listing_[index]);
        if (r < 0) {
            ftdi_free(ctx);
            // -4: libusb_open failed (no access rights, or gone), -5: claimed by someone else.
            return r == -4 ? open_failure(listing_[index]) : r == -5 ? ftdi_result::busy : ftdi_result::not_found;
        }
        ftdi_set_latency_timer(ctx, static_cast<unsigned char>(latency_ms));
        port = std::make_unique<LibFtdiPort>(ctx);
        return ftdi_result::ok;
    }

    std::string path(int index) override
    {
        if (index < 0 || index >= static_cast<int>(listing_.size()))
            return {};
        char text[32];
        std::snprintf(text, sizeof text, "/dev/bus/usb/%03u/%03u", unsigned(libusb_get_bus_number(listing_[index])),
                      unsigned(libusb_get_device_address(listing_[index])));
        return text;
    }

private:
    // libftdi says only that libusb_open failed; libusb says why.
    static int open_failure(libusb_device *dev)
    {
        libusb_device_handle *handle = nullptr;
        const int r = libusb_open(dev, &handle);
        if (r == 0) {
            libusb_close(handle);
            return ftdi_result::io;
        }
        return r == LIBUSB_ERROR_ACCESS ? ftdi_result::access : r == LIBUSB_ERROR_NO_DEVICE ? ftdi_result::no_device : ftdi_result::io;
    }

    void release()
    {
        for (auto *dev : listing_)
            libusb_unref_device(dev);
        listing_.clear();
    }

    ftdi_context *ctx_ = nullptr;
    std::vector<libusb_device *> listing_;
};

} // namespace

std::unique_ptr<FtdiBus> make_libftdi_bus() { return std::make_unique<LibFtdiBus>(); }

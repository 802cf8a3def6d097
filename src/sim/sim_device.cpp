/*
 * Queues a device's replies as byte segments, each stamped with the bench time at which it becomes
 * readable, and hands bytes to the host only once the clock has passed that time. emit_reply
 * applies the one-shot fault switches and stamps the reply with latency. append_segment keeps
 * ready times from going backwards and merges bytes that share a time into one segment.
 * promote_ready moves ready_end_ over the segments that are due, host_read consumes bytes from
 * out_head_, and compact reclaims consumed space. Unplugging, opening a handle and purging all
 * empty the pipe, and both directions are copied into bounded byte logs.
 */
#include "sim/sim_device.h"

#include "core/clock.h"

#include <algorithm>

SimDevice::SimDevice(Clock &clock, std::string description, std::string serial)
    : clock_(clock), description_(std::move(description)), serial_(std::move(serial))
{
}

std::int64_t SimDevice::now_us() const { return clock_.now_us(); }

void SimDevice::set_plugged(bool plugged)
{
    // Only a change from unplugged to plugged raises the generation, so repeated set_plugged(true)
    // calls leave existing handles valid.
    if (plugged && !plugged_)
        ++plug_generation_;
    plugged_ = plugged;
    if (!plugged) {
        // Whatever the chip held is gone with the cable.
        out_.clear();
        out_head_ = ready_end_ = 0;
        segments_.clear();
        segment_head_ = 0;
        // The pipe is emptied before power_lost() runs, so a subclass sees no stale reply bytes
        // while it resets its own state.
        power_lost();
    }
}

void SimDevice::host_open()
{
    out_.clear();
    out_head_ = ready_end_ = 0;
    segments_.clear();
    segment_head_ = 0;
    // Unlike host_purge_rx, opening also resets last_ready_us_, so replies made for the new handle
    // are not held back behind ready times left from the old one.
    last_ready_us_ = 0;
    reset_parser();
}

void SimDevice::host_write(const std::uint8_t *data, std::size_t n)
{
    log(written_log_, data, n);
    receive(data, n);
}

void SimDevice::emit_reply(const std::uint8_t *data, std::size_t n, std::int64_t made_us)
{
    // A dropped reply returns before the other switches are read, so a pending delay or cut stays
    // armed for the following reply.
    if (drop_next_) {
        drop_next_ = false;
        return;
    }
    if (short_next_ >= 0) {
        // Example: with short_next_reply(3), a 10-byte reply keeps 3 bytes; with 0 it keeps none,
        // and append_segment then queues and logs nothing.
        n = std::min(n, static_cast<std::size_t>(short_next_));
        short_next_ = -1;
    }
    // Example: a reply made at 5000 us with 1000 us latency and a 500 us one-shot delay becomes
    // readable at 6500 us.
    std::int64_t ready = made_us + latency_us_ + delay_next_us_;
    delay_next_us_ = 0;
    append_segment(data, n, ready);
}

void SimDevice::inject_garbage(std::span<const std::uint8_t> bytes)
{
    // Garbage is stamped now, but append_segment raises that to the latest pending ready time, so
    // it lands behind replies still on their way.
    append_segment(bytes.data(), bytes.size(), now_us());
}

void SimDevice::inject_garbage(std::size_t count)
{
    // A fixed pattern that contains no acknowledge-looking run and is easy to spot in logs.
    static constexpr std::uint8_t pattern[] = {0xA5, 0x5A, 0xFF, 0x00, 0xC3, 0x3C, 0x99, 0x66};
    // Example: count 20 appends 8, 8 and then 4 pattern bytes.
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(count - done, sizeof pattern);
        append_segment(pattern, n, now_us());
        done += n;
    }
}

void SimDevice::append_segment(const std::uint8_t *data, std::size_t n, std::int64_t ready_us)
{
    // An empty reply adds no segment and no log entry.
    if (n == 0)
        return;
    // Bytes leave in order: nothing is readable before the bytes ahead of it.
    ready_us = std::max(ready_us, last_ready_us_);
    last_ready_us_ = ready_us;
    log(answered_log_, data, n);
    out_.insert(out_.end(), data, data + n);
    // The last segment is extended only while it is still pending (not yet promoted) and shares
    // the ready time; otherwise a new segment begins at the current end of out_.
    if (segment_head_ < segments_.size() && segments_.back().ready_us == ready_us)
        segments_.back().end = out_.size();
    else
        segments_.push_back({out_.size(), ready_us});
}

void SimDevice::promote_ready(std::int64_t now)
{
    // Ready times never decrease along segments_, so the scan can stop at the first segment that
    // is not yet due.
    while (segment_head_ < segments_.size() && segments_[segment_head_].ready_us <= now) {
        ready_end_ = segments_[segment_head_].end;
        ++segment_head_;
    }
}

std::size_t SimDevice::readable()
{
    promote_ready(now_us());
    return ready_end_ - out_head_;
}

std::int64_t SimDevice::time_readable(std::size_t count) const
{
    // Example: with out_head_ at 4 and 10 bytes wanted, the first pending segment whose end
    // reaches offset 14 gives the time. Being const, this does not promote, so a due but
    // unpromoted segment reports its past ready time.
    if (count == 0 || ready_end_ - out_head_ >= count)
        return 0;
    const std::size_t wanted_end = out_head_ + count;
    for (std::size_t s = segment_head_; s < segments_.size(); ++s)
        if (segments_[s].end >= wanted_end)
            return segments_[s].ready_us;
    return -1;
}

std::size_t SimDevice::host_read(std::uint8_t *data, std::size_t n)
{
    promote_ready(now_us());
    const std::size_t got = std::min(n, ready_end_ - out_head_);
    std::copy_n(out_.begin() + static_cast<std::ptrdiff_t>(out_head_), got, data);
    out_head_ += got;
    // Compacting after each read keeps offsets small.
    compact();
    return got;
}

void SimDevice::host_purge_rx()
{
    // The receive queue and the replies still on their way are discarded alike, so no late
    // reply can be taken for the answer to a later command.
    out_.clear();
    out_head_ = ready_end_ = 0;
    segments_.clear();
    segment_head_ = 0;
}

void SimDevice::compact()
{
    // Once every byte has been read and no segment is pending, the buffers are reset to empty
    // instead of shifted.
    if (out_head_ == out_.size() && segment_head_ == segments_.size()) {
        out_.clear();
        out_head_ = ready_end_ = 0;
        segments_.clear();
        segment_head_ = 0;
        return;
    }
    // Keep the vectors from growing without bound while a host always leaves a tail unread.
    if (out_head_ > 4096 && out_head_ * 2 > out_.size()) {
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_head_));
        for (std::size_t s = segment_head_; s < segments_.size(); ++s)
            segments_[s].end -= out_head_;
        ready_end_ -= out_head_;
        out_head_ = 0;
    }
    if (segment_head_ > 256 && segment_head_ * 2 > segments_.size()) {
        segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(segment_head_));
        segment_head_ = 0;
    }
}

void SimDevice::log(std::vector<std::uint8_t> &log, const std::uint8_t *data, std::size_t n)
{
    // A capacity of 0 turns both logs off.
    if (log_capacity_ == 0)
        return;
    if (log.size() + n > log_capacity_) {
        // Drops at least half the log, or more when the new bytes need it, but never more than the
        // log holds. Example: a full 1 MiB log receiving 10 bytes drops 524288. A single write
        // larger than the capacity is still kept whole.
        const std::size_t drop = std::min(log.size(), std::max(log.size() / 2, log.size() + n - log_capacity_));
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    log.insert(log.end(), data, data + n);
}

void SimDevice::clear_log()
{
    written_log_.clear();
    answered_log_.clear();
}

#include "buses/bounded_io.h"

#include <QAbstractSocket>

#include <algorithm>
#include <chrono>

namespace {
// Real time on purpose: these waits block on the operating system, not on the app clock.
std::int64_t steady_now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool usable(const QIODevice &device)
{
    if (!device.isOpen())
        return false;
    if (const auto *socket = qobject_cast<const QAbstractSocket *>(&device))
        return socket->state() == QAbstractSocket::ConnectedState;
    return true;
}
} // namespace

Deadline::Deadline(int timeout_ms) : end_us_(steady_now_us() + std::int64_t(std::max(0, timeout_ms)) * 1000) {}

int Deadline::remaining_ms() const
{
    const std::int64_t left_us = end_us_ - steady_now_us();
    return left_us <= 0 ? 0 : int((left_us + 999) / 1000);
}

bool write_all(QIODevice &device, const QByteArray &bytes, const Deadline &deadline)
{
    if (!usable(device))
        return false;
    if (device.write(bytes) != bytes.size())
        return false;
    while (device.bytesToWrite() > 0) {
        const int left = deadline.remaining_ms();
        if (left == 0 || !device.waitForBytesWritten(left))
            return false;
    }
    return true;
}

bool read_more(QIODevice &device, QByteArray &buffer, const Deadline &deadline)
{
    if (!usable(device) && device.bytesAvailable() == 0)
        return false;
    if (device.bytesAvailable() == 0) {
        const int left = deadline.remaining_ms();
        if (left == 0 || !device.waitForReadyRead(left))
            return false;
    }
    const QByteArray bytes = device.readAll();
    buffer += bytes;
    return !bytes.isEmpty();
}

qsizetype take_available(QIODevice &device, QByteArray &buffer)
{
    if (!device.isOpen())
        return 0;
    const qsizetype before = buffer.size();
    buffer += device.readAll();
    // Bytes the system holds but Qt has not fetched yet; a zero wait only looks.
    for (int round = 0; round < 16 && device.waitForReadyRead(0); ++round)
        buffer += device.readAll();
    return buffer.size() - before;
}

void discard_input(QIODevice &device)
{
    if (!device.isOpen())
        return;
    device.readAll();
    // Bytes the system holds but Qt has not fetched yet; a zero wait only looks.
    for (int round = 0; round < 16 && device.waitForReadyRead(0); ++round)
        device.readAll();
}

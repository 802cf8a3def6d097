#pragma once
// Blocking I/O on a QTcpSocket or QSerialPort that never waits past its deadline. These run
// on the window thread and block it, as a VISA call does, for at most the given time.

#include <QByteArray>
#include <QIODevice>

#include <cstdint>

class Deadline {
public:
    explicit Deadline(int timeout_ms);
    int remaining_ms() const; // 0 once passed
    bool passed() const { return remaining_ms() == 0; }

private:
    std::int64_t end_us_;
};

// Writes every byte or fails: false on a transport error or when the deadline passes first.
bool write_all(QIODevice &device, const QByteArray &bytes, const Deadline &deadline);

// Waits for more bytes and appends them to buffer; false when none came before the deadline
// or the device failed.
bool read_more(QIODevice &device, QByteArray &buffer, const Deadline &deadline);

// Appends the bytes that have already arrived, without waiting; returns how many.
qsizetype take_available(QIODevice &device, QByteArray &buffer);

// Drops whatever bytes have already arrived (a late reply to an abandoned read).
void discard_input(QIODevice &device);

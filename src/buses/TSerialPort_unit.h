#pragma once
// TSerialPort: one RS232 port of the PC for the script functions: ASCII commands and replies
// to an instrument, and Modbus RTU requests (a temperature controller's temperature and set
// point). Failures are a sticky error flag with a code and its text; nothing throws.
//
// Received bytes are cut into chunks: a text reply (query, query_value) on a port that ends
// its lines (add_crlf) ends at its line feed; otherwise a chunk ends when the line has been
// quiet for a few character times and at least 40 ms (USB-to-serial adapters deliver in
// pieces). A completed chunk replaces the received text (at most 255 bytes).
// receive() polls the received text every 100 ms through TDelay, so the window keeps running
// and the port's data arrives during the wait.

#include "buses/serial_device_path.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <cstdint>

class TSerialPort : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool error READ error)
    Q_PROPERTY(std::uint8_t error_code READ error_code)
    Q_PROPERTY(QString error_string READ error_string)
    Q_PROPERTY(int comm_port READ comm_port WRITE set_comm_port)
    Q_PROPERTY(int baud_rate READ baud_rate WRITE set_baud_rate)
    Q_PROPERTY(int parity READ parity WRITE set_parity)
    Q_PROPERTY(std::uint8_t stop_bits READ stop_bits WRITE set_stop_bits)
    Q_PROPERTY(int data_bits READ data_bits WRITE set_data_bits)
    Q_PROPERTY(std::uint8_t flow_control READ flow_control WRITE set_flow_control)
    Q_PROPERTY(bool add_crlf READ add_crlf WRITE set_add_crlf)
    Q_PROPERTY(int timeout READ timeout WRITE set_timeout)
    Q_PROPERTY(bool dtr_state READ dtr_state WRITE set_dtr_state)
    Q_PROPERTY(bool rts_state READ rts_state WRITE set_rts_state)
    Q_PROPERTY(int modbus_wait_time READ modbus_wait_time WRITE set_modbus_wait_time)

public:
    static constexpr int max_text = 255; // received and request texts, bytes
    static constexpr int poll_interval_ms = 100;
    static constexpr int polls_per_ms_divisor = 300; // receive polls timeout div 300 times
    // Least quiet time that ends a reply without a line end: twice the 16 ms latency timer of
    // USB-to-serial adapters, and some margin.
    static constexpr std::int64_t quiet_gap_min_us = 40000;

    // Creates the port and, with `active`, makes it active at once on the device of comm_port 1
    // (failing quietly when there is none); the owner then applies its settings. An inactive
    // port opens at its first send or receive.
    explicit TSerialPort(QObject *parent = nullptr, bool active = true);
    ~TSerialPort() override;

    // --- properties
    bool error() const { return error_; }
    std::uint8_t error_code() const { return error_code_; }
    QString error_string() const;

    int comm_port() const { return comm_port_; }
    void set_comm_port(int port);
    int baud_rate() const;
    void set_baud_rate(int baud); // unsupported rates set 9600
    int parity() const;          // 0 none, 1 odd, 2 even, 3 mark, 4 space
    void set_parity(int parity);
    std::uint8_t stop_bits() const; // 2 or 1
    void set_stop_bits(std::uint8_t stop_bits);
    int data_bits() const;
    void set_data_bits(int bits);
    std::uint8_t flow_control() const; // 0 none, 1 RTS/CTS, 2 XON/XOFF
    void set_flow_control(std::uint8_t flow);
    bool add_crlf() const { return add_crlf_; }
    void set_add_crlf(bool on) { add_crlf_ = on; }
    int timeout() const { return timeout_ms_; }
    void set_timeout(int ms) { timeout_ms_ = ms; }
    bool dtr_state() const { return dtr_state_; }
    void set_dtr_state(bool on);
    bool rts_state() const { return rts_state_; }
    void set_rts_state(bool on);
    int modbus_wait_time() const { return modbus_wait_time_ms_; }
    void set_modbus_wait_time(int ms) { modbus_wait_time_ms_ = ms; }

    // --- device naming: comm_port n maps through the pattern (default "/dev/ttyS%1", %1 = n-1);
    // a non-empty override names the device directly whatever comm_port says.
    QString device_pattern() const { return device_pattern_; }
    void set_device_pattern(const QString &pattern);
    QString device_override() const { return device_override_; }
    void set_device_override(const QString &path);
    QString device_name() const;

    bool active() const { return port_.isOpen(); }
    // Bytes of a chunk still arriving (at most max_text; later bytes of a chunk are dropped).
    qsizetype arriving_bytes() const { return incoming_.size(); }
    // Opens or closes the device; true when the port ends up in the requested state.
    bool set_active(bool on);

    // --- operations
    void send(const QString &text);
    QString receive();
    QString query(const QString &text);
    double query_value(const QString &text);
    // The reply's register word, 0 to 65535 (0 on failure, with the error set).
    std::int32_t modbus_request(int address, int function, int register1, int register2);
    double read_temperature();          // C
    double read_set_point();            // C
    void write_set_point(double celsius);
    void clear_error() { error_ = false; }

private:
    void on_ready_read();
    void on_port_error(QSerialPort::SerialPortError error);
    void reopen_if_active();
    bool ensure_active();
    void clear_received();
    // Moves buffered bytes into the received text once the line has gone quiet.
    // last_look: the wait is over, so an unfinished text reply is taken as it is.
    void take_completed_chunk(bool last_look = false);
    QByteArray receive_bytes();
    void send_bytes(const QByteArray &bytes);
    std::int64_t chunk_gap_us() const;

    // While it lives, a text reply to a port that ends its lines (add_crlf) is complete at its
    // line feed, and only there.
    struct LineEndExpected {
        LineEndExpected(TSerialPort &port, bool expected) : port_(port) { port_.expect_line_end_ = expected; }
        ~LineEndExpected() { port_.expect_line_end_ = false; }
        TSerialPort &port_;
    };

    QSerialPort port_;
    bool expect_line_end_ = false;
    bool error_ = false;
    std::uint8_t error_code_ = 0;
    int comm_port_ = 1;
    bool add_crlf_ = false;
    int timeout_ms_ = 5000;
    bool dtr_state_ = true;
    bool rts_state_ = true;
    int modbus_wait_time_ms_ = 1500;
    QString device_pattern_ = unset_serial_device_pattern();
    QString device_override_;

    QByteArray received_;           // the last completed chunk; empty = nothing received
    QByteArray incoming_;           // bytes of the chunk still arriving
    std::int64_t last_byte_us_ = 0; // app_clock time of the last byte of incoming_
    QByteArray request_;            // the last text sent, at most max_text bytes
    bool last_request_was_register_read_ = false;
};

#pragma once
// Status of every call of the VISA layer: 0 is success, failures are negative (as VISA's own
// codes are), so a caller that only tests for non-zero keeps working.

enum class VisaStatus : int {
    success = 0,
    not_configured = -1,        // no GPIB gateway set up: the VISA layer is "not installed"
    invalid_resource_name = -2, // the resource text is malformed
    resource_not_found = -3,    // no such board, or the gateway/host did not answer
    invalid_access_mode = -4,
    invalid_options = -5,
    timeout = -6,               // the I/O did not finish within the connection timeout
    io_error = -7,              // the transport failed (connection lost, write refused)
    session_closed = -8,        // the session was closed before the call
};

// "Success", "Timeout expired", ... for messages and test output.
const char *visa_status_text(VisaStatus status);

/*
 * Maps every VisaStatus enumerator to a fixed string literal, so the returned pointer never needs
 * freeing.
 */
#include "buses/visa_status.h"

const char *visa_status_text(VisaStatus status)
{
    switch (status) {
    case VisaStatus::success: return "Success";
    case VisaStatus::not_configured: return "No GPIB gateway configured";
    case VisaStatus::invalid_resource_name: return "Invalid resource name";
    case VisaStatus::resource_not_found: return "Resource not found";
    case VisaStatus::invalid_access_mode: return "Invalid access mode";
    case VisaStatus::invalid_options: return "Invalid open options";
    case VisaStatus::timeout: return "Timeout expired";
    case VisaStatus::io_error: return "I/O error";
    case VisaStatus::session_closed: return "Session closed";
    }
    // Reached only by a value outside the enumerators, such as an int cast to VisaStatus.
    return "Unknown status";
}

#pragma once
// The VISA resource manager of this program: opens sessions by resource text. GPIB resources
// go through the configured GPIB gateway (board 0); TCPIP SOCKET resources connect directly.
//
// The gateway is configured once for the process (the application reads it from its settings
// file); a manager can also be given its own. Without a gateway, creating a manager fails:
// the state of a machine where VISA is not installed.

#include "buses/visa_gateway_settings.h"
#include "buses/visa_session.h"
#include "buses/visa_status.h"

#include <QString>

#include <memory>

class VisaResourceManager {
public:
    static constexpr int no_lock = 0; // the only access mode: sessions share the instrument

    // The process-wide gateway used by create().
    static void configure_gateway(const VisaGatewaySettings &settings);
    static VisaGatewaySettings configured_gateway();

    // A manager on the process-wide gateway; nullptr with not_configured when there is none.
    static std::unique_ptr<VisaResourceManager> create(VisaStatus &status);
    explicit VisaResourceManager(VisaGatewaySettings settings);

    const VisaGatewaySettings &gateway() const { return settings_; }

    // Opens a session. access_mode must be no_lock; open_timeout_ms is the time allowed to
    // wait for a lock, which no_lock never needs; options must be empty. A malformed resource
    // text is refused before anything is opened.
    VisaStatus open(const QString &resource, int access_mode, int open_timeout_ms, const QString &options,
                    std::unique_ptr<VisaSession> &session) const;

private:
    VisaGatewaySettings settings_;
};

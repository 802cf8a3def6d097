/*
 * Keeps the process-wide gateway settings and opens sessions from resource texts. A manager copies
 * the gateway when it is made; open then parses the text, checks the mode and options, and makes
 * either a direct TCP socket session or a GPIB session on the gateway link.
 */
#include "buses/visa_resource_manager.h"

#include "buses/prologix_link.h"
#include "buses/visa_gpib_session.h"
#include "buses/visa_resource_name.h"
#include "buses/visa_socket_session.h"

namespace {
// A function-local static, so the settings exist before any configure_gateway call; create copies
// them, so later changes do not reach managers already made.
VisaGatewaySettings &process_gateway()
{
    static VisaGatewaySettings settings;
    return settings;
}
} // namespace

void VisaResourceManager::configure_gateway(const VisaGatewaySettings &settings) { process_gateway() = settings; }

VisaGatewaySettings VisaResourceManager::configured_gateway() { return process_gateway(); }

std::unique_ptr<VisaResourceManager> VisaResourceManager::create(VisaStatus &status)
{
    if (!process_gateway().configured()) {
        status = VisaStatus::not_configured;
        return nullptr;
    }
    status = VisaStatus::success;
    return std::make_unique<VisaResourceManager>(process_gateway());
}

VisaResourceManager::VisaResourceManager(VisaGatewaySettings settings) : settings_(std::move(settings)) {}

VisaStatus VisaResourceManager::open(const QString &resource, int access_mode, int open_timeout_ms,
                                     const QString &options, std::unique_ptr<VisaSession> &session) const
{
    // The out parameter is emptied first, so every failure path leaves no session behind.
    session.reset();
    const std::optional<VisaResourceName> name = parse_visa_resource_name(resource);
    if (!name)
        return VisaStatus::invalid_resource_name;
    if (access_mode != no_lock || open_timeout_ms < 0)
        return VisaStatus::invalid_access_mode;
    if (!options.isEmpty())
        return VisaStatus::invalid_options;

    if (name->kind == VisaResourceName::Kind::tcp_socket) {
        auto socket = std::make_unique<VisaSocketSession>(name->host, name->tcp_port, settings_.connect_timeout_ms);
        // A failed connect still builds the object; its own status, such as resource_not_found, is
        // what the caller gets.
        if (socket->status() != VisaStatus::success)
            return socket->status();
        session = std::move(socket);
        return VisaStatus::success;
    }
    if (name->board != 0) // the gateway is board 0; there is no other
        return VisaStatus::resource_not_found;
    VisaStatus status = VisaStatus::success;
    // On failure acquire returns null, and the status it set is passed back unchanged.
    std::shared_ptr<PrologixLink> link = PrologixLink::acquire(settings_, status);
    if (!link)
        return status;
    session = std::make_unique<VisaGpibSession>(std::move(link), name->gpib_address);
    // The line-feed setting comes from this manager's gateway copy, not from the process-wide one.
    session->set_read_to_line_feed(settings_.read_to_line_feed);
    return VisaStatus::success;
}

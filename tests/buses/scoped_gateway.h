#pragma once
// Points the process-wide GPIB gateway somewhere for one test and restores it afterwards.

#include "buses/visa_resource_manager.h"

class ScopedGateway {
public:
    explicit ScopedGateway(const VisaGatewaySettings &settings) : previous_(VisaResourceManager::configured_gateway())
    {
        VisaResourceManager::configure_gateway(settings);
    }
    ~ScopedGateway() { VisaResourceManager::configure_gateway(previous_); }
    ScopedGateway(const ScopedGateway &) = delete;
    ScopedGateway &operator=(const ScopedGateway &) = delete;

private:
    VisaGatewaySettings previous_;
};

#pragma once
// A GPIB instrument session (GPIB0::<address>::INSTR) on the shared gateway link.

#include "buses/visa_session.h"

#include <memory>

class PrologixLink;

class VisaGpibSession final : public VisaSession {
public:
    VisaGpibSession(std::shared_ptr<PrologixLink> link, int address);
    ~VisaGpibSession() override;

    int address() const { return address_; }
    VisaStatus write(const QByteArray &bytes) override;
    VisaStatus read(int max_count, QByteArray &bytes) override;
    VisaStatus finish_message() override;
    VisaStatus close() override;

private:
    std::shared_ptr<PrologixLink> link_; // null once closed
    int address_;
};

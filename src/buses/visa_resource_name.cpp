/*
 * Parses VISA resource texts by splitting on "::" and matching the first field against the GPIB
 * and TCPIP keywords with an optional board number. Numbers pass a strict digit check and a range
 * bound, and any mismatch yields no value rather than a partial name.
 */
#include "buses/visa_resource_name.h"

#include <QRegularExpression>

namespace {

// Decimal digits only (no sign, no blanks), within [low, high].
std::optional<int> bounded_number(const QString &text, int low, int high)
{
    // The five-character cap keeps toInt within int before the range check; "65535", the largest
    // bound any caller asks for, is five digits.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const int value = text.toInt();
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// The board number after an interface keyword: none means 0.
std::optional<int> board_of(const QString &head, const QString &keyword)
{
    if (!head.startsWith(keyword, Qt::CaseInsensitive))
        return std::nullopt;
    const QString digits = head.mid(keyword.size());
    // "GPIB" gives board 0, "GPIB1" board 1; "GPIB100" is out of range and "GPIBX" is not digits,
    // so both give nothing.
    return digits.isEmpty() ? std::optional<int>(0) : bounded_number(digits, 0, 99);
}

} // namespace

std::optional<VisaResourceName> parse_visa_resource_name(const QString &text)
{
    const QStringList parts = text.split(QStringLiteral("::"));
    if (parts.isEmpty())
        return std::nullopt;
    VisaResourceName name;
    if (const auto board = board_of(parts[0], QStringLiteral("GPIB"))) {
        // "GPIB0::5" and "GPIB0::5::INSTR" pass; "GPIB0::5::6::INSTR" has four fields and fails.
        if (parts.size() < 2 || parts.size() > 3)
            return std::nullopt;
        if (parts.size() == 3 && parts[2].compare(QLatin1String("INSTR"), Qt::CaseInsensitive) != 0)
            return std::nullopt;
        const auto address = bounded_number(parts[1], 0, 30);
        if (!address)
            return std::nullopt;
        name.kind = VisaResourceName::Kind::gpib_instrument;
        name.board = *board;
        name.gpib_address = *address;
        return name;
    }
    if (const auto board = board_of(parts[0], QStringLiteral("TCPIP"))) {
        // TCPIP needs exactly host, port and SOCKET: "TCPIP::scope::5025::SOCKET" splits into four
        // fields.
        if (parts.size() != 4 || parts[3].compare(QLatin1String("SOCKET"), Qt::CaseInsensitive) != 0)
            return std::nullopt;
        // A host name or IPv4 address: letters, digits, '.', '-', '_'; nothing that could
        // carry another field or a control character.
        static const QRegularExpression host_pattern(QStringLiteral("^[A-Za-z0-9._-]{1,253}$"));
        const auto port = bounded_number(parts[2], 1, 65535);
        if (!host_pattern.match(parts[1]).hasMatch() || !port)
            return std::nullopt;
        name.kind = VisaResourceName::Kind::tcp_socket;
        name.board = *board;
        name.host = parts[1];
        name.tcp_port = *port;
        return name;
    }
    return std::nullopt;
}

QString gpib_instrument_resource(int address)
{
    // Always board 0, the only GPIB board the resource manager opens.
    return QStringLiteral("GPIB0::") + QString::number(address) + QStringLiteral("::INSTR");
}

#include "buses/prologix_protocol.h"

namespace prologix {

QByteArray setup_commands()
{
    return "++mode 1\n"
           "++auto 0\n"
           "++eoi 1\n"
           "++eos 3\n"
           "++eot_enable 1\n"
           "++eot_char " +
           QByteArray::number(int(end_of_message_marker)) +
           "\n"
           "++read_tmo_ms 3000\n";
}

QByteArray version_query() { return "++ver\n"; }

QByteArray address_command(int address) { return "++addr " + QByteArray::number(address) + '\n'; }

QByteArray read_command() { return "++read eoi\n"; }

QByteArray data_line(const QByteArray &bytes)
{
    QByteArray line;
    line.reserve(bytes.size() + 8);
    for (const char c : bytes) {
        if (c == '\r' || c == '\n' || c == escape_char || c == '+')
            line += escape_char;
        line += c;
    }
    line += '\n';
    return line;
}

} // namespace prologix

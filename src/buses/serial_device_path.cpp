#include "buses/serial_device_path.h"

QString serial_device_path(const QString &pattern, int comm_port)
{
    if (comm_port < 1)
        return {};
    const QString index = QString::number(comm_port - 1);
    if (pattern.contains(QLatin1String("%1")))
        return QString(pattern).replace(QLatin1String("%1"), index);
    return pattern + index;
}

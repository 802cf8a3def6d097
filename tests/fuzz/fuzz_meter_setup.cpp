// Meter setup sections: any section text reads into a record without a crash, and a record
// once read saves and reads back to the same text.
#include "core/ini_file.h"
#include "fuzz_support.h"
#include "meter/efficiency_meter_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString input = fuzz::write_file(QStringLiteral("setup.ini"), QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    QStringList sections = IniFile(input).sections().mid(0, 4);
    sections << QStringLiteral("PX0001");
    for (const QString &section : sections) {
        t_efficiency_meter_setup record;
        read_setup(section, input, record);
        const QString first = fuzz::work_dir() + QStringLiteral("/setup-1.ini");
        const QString second = fuzz::work_dir() + QStringLiteral("/setup-2.ini");
        QFile::remove(first);
        QFile::remove(second);
        write_setup(section, first, record);
        t_efficiency_meter_setup again;
        read_setup(section, first, again);
        write_setup(section, second, again);
        fuzz::require(fuzz::read_file(first) == fuzz::read_file(second));
    }
    return 0;
}

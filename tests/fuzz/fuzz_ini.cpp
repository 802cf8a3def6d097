// Settings files: any bytes read without a crash; what a save writes reads back the same.
#include "core/ini_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = fuzz::write_file(QStringLiteral("fuzz.ini"), QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    IniFile ini(path);
    const QStringList sections = ini.sections();
    for (const QString &section : sections) {
        for (const QString &key : ini.keys(section)) {
            (void)ini.read_integer(section, key, 7);
            (void)ini.read_float(section, key, 1.5);
            (void)ini.read_bool(section, key, true);
        }
    }
    if (!ini.read_error().isEmpty())
        return 0;
    // A write, a save and a reload: every value written and every value untouched reads back.
    ini.write_string(QStringLiteral("Fuzz"), QStringLiteral("written"), QStringLiteral("a=b\r\n[c]"));
    ini.write_float(QStringLiteral("Fuzz"), QStringLiteral("real"), 0.1);
    try {
        ini.save();
    } catch (const FileWriteError &) {
        return 0;
    }
    const IniFile again(path);
    fuzz::require(again.sections() == ini.sections());
    for (const QString &section : ini.sections())
        for (const QString &key : ini.keys(section))
            fuzz::require(again.read_string(section, key, QStringLiteral("\x01missing")) == ini.read_string(section, key, QString()));
    fuzz::require(again.read_float(QStringLiteral("Fuzz"), QStringLiteral("real"), 0) == 0.1);
    return 0;
}

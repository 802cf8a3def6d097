// Setup files (".ems"): the window's settings, the graph's, the bus settings and the meter
// sections read from any text without a crash; what was read saves and reads back equal.
#include "bench/app_setup.h"
#include "buses/serial_device_path.h"
#include "buses/visa_gateway_settings.h"
#include "core/ini_file.h"
#include "fuzz_support.h"
#include "graph/graph_model.h"
#include "graph/graph_settings.h"
#include "meter/efficiency_meter_setup.h"

namespace {

// Everything a Save Setup writes, from what the file read gave.
void save_all(const QString &from, const QString &to)
{
    const IniFile in(from);
    const AppSettings settings = read_app_settings(in);
    TRGraphModel graph;
    load_graph_settings(graph, in, QStringLiteral("Main"));
    QFile::remove(to);
    IniFile out(to);
    write_app_settings(out, settings);
    save_graph_settings(graph, out, QStringLiteral("Main"));
    out.save();
    QStringList meters = in.sections();
    meters.removeIf([](const QString &name) { return name.compare(QStringLiteral("Main"), Qt::CaseInsensitive) == 0; });
    for (const QString &section : meters.mid(0, 2)) {
        t_efficiency_meter_setup record;
        read_setup(section, from, record);
        write_setup(section, to, record);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::gui_app(); // colours and fonts of the graph settings
    const QString input = fuzz::write_file(QStringLiteral("fuzz.ems"), QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const IniFile ini(input);
    (void)read_visa_gateway_settings(ini, QStringLiteral("Main"));
    (void)serial_device_path(read_serial_device_pattern(ini, QStringLiteral("Main")), 3);
    if (!ini.read_error().isEmpty())
        return 0;
    const QString first = fuzz::work_dir() + QStringLiteral("/saved-1.ems");
    const QString second = fuzz::work_dir() + QStringLiteral("/saved-2.ems");
    save_all(input, first);
    save_all(first, second);
    fuzz::require(read_app_settings(IniFile(first)) == read_app_settings(IniFile(second)));
    fuzz::require(fuzz::read_file(first) == fuzz::read_file(second));
    return 0;
}

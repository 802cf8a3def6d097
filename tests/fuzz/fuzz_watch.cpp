// Watch files through the script host: a program and its ".wch" of any content load or are
// refused with a message; the list never grows past its cap; a refresh, a save and a reload
// keep the watched names.
#include "fuzz_support.h"
#include "script/program_files.h"
#include "script/script_host.h"

namespace {

QStringList names(const QStringList &entries)
{
    QStringList out;
    for (const QString &entry : entries)
        out << entry.section(QLatin1Char('\t'), 0, 0);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::core_app();
    // The input is the program, then "\n#wch\n", then the watch file.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut = bytes.indexOf("\n#wch\n");
    const QByteArray program = cut < 0 ? QByteArray("x = 1\n") : bytes.left(cut);
    const QByteArray watches = cut < 0 ? bytes : bytes.mid(cut + 6);
    const QString path = fuzz::write_file(QStringLiteral("prog.bas"), program);
    fuzz::write_file(QStringLiteral("prog.wch"), watches);

    static ScriptHost host;
    static QString editor;
    static QStringList errors;
    static bool attached = false;
    if (!attached) {
        ScriptHostView v;
        v.editor_lines = [] { return editor.split(QLatin1Char('\n')); };
        v.editor_text = [] { return editor; };
        v.set_editor_text = [](const QString &t) { editor = t; };
        v.show_error = [](const QString &e) { errors << e; };
        v.shown_watch_rows = [] { return std::pair<int, int>(0, 30); };
        host.set_view(v);
        attached = true;
    }
    host.clear_watches();
    errors.clear();
    if (!host.load_program_file(path)) {
        fuzz::require(!errors.isEmpty());
        return 0;
    }
    fuzz::require(host.watches().size() <= program_files::max_watch_entries);
    (void)host.compile_program();
    host.refresh_watch_values();
    host.add_watch(QStringLiteral("x"));
    fuzz::require(host.watches().size() <= program_files::max_watch_entries);
    const QStringList before = names(host.watches());
    const QString saved = fuzz::work_dir() + QStringLiteral("/saved.bas");
    if (!host.save_program_file(saved))
        return 0;
    host.clear_watches();
    fuzz::require(host.load_program_file(saved));
    fuzz::require(names(host.watches()) == before);
    return 0;
}

// BASIC programs: any text compiles or is refused with an error, and a program that compiles
// runs under a statement and time budget (so no input can hang the harness).
#include "fuzz_support.h"
#include "script/basic/engine.h"

#include <QElapsedTimer>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static px::basic::BasicEngine engine;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    engine.clear();
    engine.setLines(text.split(QLatin1Char('\n')));
    engine.addMethod(QStringLiteral("procedure emit(value: variant)"),
                     [](const QString &, std::vector<px::basic::Value> &args) {
                         (void)args.at(0).toText();
                         return px::basic::Value();
                     });
    engine.addMethod(QStringLiteral("function host_inc(var a: integer; b: extended): string"),
                     [](const QString &, std::vector<px::basic::Value> &args) {
                         args[0] = px::basic::Value(std::int64_t(7));
                         return px::basic::Value(QStringLiteral("r"));
                     });
    if (!engine.compile()) {
        fuzz::require(!engine.errorMessage().isEmpty());
        return 0;
    }
    // At most 20 000 statements or one second of run time.
    int budget = 20000;
    QElapsedTimer clock;
    clock.start();
    engine.setLineCallback([&](const px::basic::LinePosition &) {
        if (--budget <= 0 || ((budget & 255) == 0 && clock.elapsed() > 1000))
            engine.terminate();
    });
    engine.execute();
    (void)engine.variable(QStringLiteral("x"));
    return 0;
}

// Programs run headless on the simulated bench cannot hold a meter beyond its power limits:
// the internal load's 100 W and the regulator's 60 W hold whatever order the program sets
// things in, with or without an earlier measurement, and every cut is told in the program's
// output. On the simulated converter V1 = 12 V - regulator, so the regulator's power is
// (12 - V1) x I1.
#include <QFile>

#include "meterbench_run.h"

#include <gtest/gtest.h>

namespace {

class ProgramPowerLimits : public MeterbenchRun {};

TEST_F(ProgramPowerLimits, EveryOrderOfSettingsEndsWithinTheLimits)
{
    struct Case {
        const char *name;
        const char *settings; // the program's lines before it waits and measures
    };
    const Case cases[] = {
        {"30 A with no earlier measurement", "enable_current_load(1)\nset_load_current(1, 30)\n"},
        {"output voltage raised after a measurement, then 20 A",
         "measure(1, v1, v2, i1, i2)\nset_vout_1(1, 5)\nset_load_current(1, 20)\n"},
        {"regulator to 4 V, then the load to 100 W", "set_regulator(1, 4)\nset_load_current(1, 20)\n"},
        {"load to 100 W, then the regulator to 4 V", "set_load_current(1, 20)\nset_regulator(1, 4)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString program = path("limits.bas");
        {
            QFile f(program);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("Dim v1, v2, i1, i2\n");
            f.write(c.settings);
            f.write("delay_ms(300)\n"
                    "measure(1, v1, v2, i1, i2)\n"
                    "memo_add_line(Format(\"load=%.3f regulator=%.3f\", [v2 * i2, (12 - v1) * i1]))\n");
        }
        ASSERT_EQ(run({"--simulate", "1", "--headless", "--sim-latency", "0", "--journal", path("j.sqlite"),
                       "--run-script", program}),
                  0)
            << err.toStdString();
        const qsizetype at = out.indexOf("load=");
        ASSERT_GE(at, 0) << out.toStdString();
        const QStringList fields = out.mid(at).section('\n', 0, 0).split(' ');
        ASSERT_EQ(fields.size(), 2) << out.toStdString();
        const double load = fields[0].section('=', 1).toDouble(), regulator = fields[1].section('=', 1).toDouble();
        EXPECT_LE(load, 100.1) << out.toStdString(); // the simulated readings carry noise
        EXPECT_LE(regulator, 60.06 * 1.02) << out.toStdString();
        // The cut is told in the program's output, before the values it left.
        EXPECT_TRUE(out.contains("Meter 1: load current cut to") || out.contains("Meter 1: regulator cut to"))
            << out.toStdString();
    }
}

} // namespace

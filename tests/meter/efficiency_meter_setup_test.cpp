/*
 * Checks that write_setup and read_setup carry every persistent field of t_efficiency_meter_setup
 * to and from an ini section named after a meter, and how the setup file paths are resolved.
 * section_text reads a section back byte for byte, and default_section and distinctive_section
 * hold the exact text expected for a default record and for distinctive_record(). persistent_text
 * writes a record to a scratch file and returns its section, so two records compare by their
 * persistent fields only and run-time fields drop out. Each fixture test works in its own
 * temporary folder, and the path test points XDG_CONFIG_HOME at a scratch folder for its whole
 * run.
 */
#include "meter/efficiency_meter_setup.h"

#include "core/ini_file.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The section as the file holds it, key lines only.
std::string section_text(const QString &file_name, const QString &section)
{
    // A missing file gives a text that can never equal an expected section, so the comparison
    // fails plainly instead of matching an empty result.
    QFile file(file_name);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing file>";
    std::string text;
    // Every header line sets inside afresh: only an exact, case-sensitive "[section]" switches it
    // on, and any other header switches it off. So if a section is stored twice, the key lines of
    // both copies are joined, and a duplicate shows up as a mismatch.
    bool inside = false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // A header is recognised only when '[' is the first byte of the line; blank lines are
        // skipped so spacing between sections does not matter.
        if (line.startsWith('['))
            inside = line == "[" + section.toUtf8() + "]";
        else if (inside && !line.trimmed().isEmpty())
            text += line.toStdString() + "\n";
    }
    return text;
}

// Every persistent key, in the order it is written, with the defaults of a meter never stored.
const char *const default_section = "load current=0\n"
                                    "load enabled=1\n"
                                    "load settling time=10\n"
                                    "load pulse off time=500\n"
                                    "load pulse enabled=0\n"
                                    "current ratio=1\n"
                                    "current tracking=0\n"
                                    "current summing=0\n"
                                    "pwm frequency=100\n"
                                    "pwm duty cycle=0.5\n"
                                    "pwm clock frequency=100000\n"
                                    "pwm voltage=3.3\n"
                                    "pwm clock data=27326\n"
                                    "pwm ccp1 code=40584\n"
                                    "pwm timer code=15560\n"
                                    "pwm divider=2\n"
                                    "pwm source=0\n"
                                    "pwm settling time=10\n"
                                    "voltage1=0\n"
                                    "voltage2=0\n"
                                    "voltage settling time=10\n"
                                    "regulator voltage=0\n"
                                    "regulator settling time=10\n"
                                    "servo enabled=0\n"
                                    "servo value=5\n"
                                    "servo maximum step=1\n"
                                    "servo maximum error=0.002\n"
                                    "servo measurement source=0\n"
                                    "servo control source=0\n"
                                    "servo settling time=20\n"
                                    "servo maximum iteration=10\n"
                                    "servo input capacitance=0.00001\n"
                                    "power supply voltage=5\n"
                                    "power supply current=1\n"
                                    "measurement oversample=10\n"
                                    "autorange oversample=10\n"
                                    "servo oversample=10\n"
                                    "settling time=10\n"
                                    "auto settling=1\n"
                                    "compensate current1=1\n"
                                    "compensate current2=1\n"
                                    "efficiency calculation 1=1\n"
                                    "efficiency calculation 2=2\n"
                                    "voltage1 label=V1\n"
                                    "voltage2 label=V2\n"
                                    "current1 label=I1\n"
                                    "current2 label=I2\n"
                                    "firmware update in progress=0\n"
                                    "gpib_ps_command=APPLY P6V,%V,%I\n"
                                    "gpib_ps_address=5\n"
                                    "gpib_ps_voltage=5\n"
                                    "gpib_ps_current=1\n"
                                    "gpib_ps_max_voltage=6\n"
                                    "gpib_ps_max_current=5\n"
                                    "gpib_cl_command=CURRENT %I\n"
                                    "gpib_cl_address=5\n"
                                    "gpib_cl_voltage=5\n"
                                    "gpib_cl_current=1\n"
                                    "gpib_cl_max_voltage=20\n"
                                    "gpib_cl_max_current=50\n"
                                    "current load internal=1\n";

// A record in which every persistent field differs from its default and from its neighbours,
// with values that need the full range of each field's type.
t_efficiency_meter_setup distinctive_record()
{
    t_efficiency_meter_setup r;
    r.load_current = 1.25;
    r.load_enabled = false;
    r.load_settling_time = 11;
    // 250000 is above what 16 bits can hold, so a field any narrower than that would lose it on
    // the way through the file.
    r.load_pulse_off_time = 250000;
    r.load_pulse_enabled = true;
    r.current_ratio = 0.75;
    r.current_tracking = true;
    r.current_summing = true;
    r.pwm_frequency = 5000;
    r.pwm_duty_cycle = 0.25;
    r.pwm_clock_frequency = 2500000;
    r.pwm_voltage = 1.8;
    // 60000 lies above 32767, so it only reads back intact if the field is treated as unsigned
    // 16-bit (the bad-value test shows -1 is rejected for this key).
    r.pwm_clock_data = 60000;
    r.pwm_ccp1_code = 1234;
    r.pwm_timer_code = 4321;
    // 200 is above 127 yet still fits 8 bits unsigned, while 300 in the bad-value test does not.
    r.pwm_divider = 200;
    r.pwm_source = 1;
    r.pwm_settling_time = 4000;
    r.voltage1 = 1.5;
    r.voltage2 = -2.25;
    r.voltage_settling_time = 13;
    r.regulator_voltage = 3.3;
    r.regulator_settling_time = 14;
    r.servo_enabled = true;
    r.servo_value = 12.5;
    r.servo_maximum_step = 0.5;
    r.servo_maximum_error = 0.001;
    r.servo_measurement_source = 3;
    r.servo_control_source = 6;
    r.servo_settling_time = 15;
    r.servo_maximum_iteration = 20;
    // The expected text stores this as "4.7E-6" while the default 1e-5 is written "0.00001", so
    // both strings pin down how small doubles are formatted.
    r.servo_input_capacitance = 4.7e-6;
    r.power_supply_voltage = 12;
    r.power_supply_current = 2.5;
    r.measurement_oversample = 240;
    r.autorange_oversample = 144;
    r.servo_oversample = 16;
    r.settling_time = 250;
    r.auto_settling = false;
    r.compensate_current1 = false;
    r.compensate_current2 = false;
    r.efficiency_calculation_1 = 0;
    r.efficiency_calculation_2 = 1;
    r.voltage1_label = QStringLiteral("Vin");
    r.voltage2_label = QStringLiteral("Vout");
    r.current1_label = QStringLiteral("Iin");
    // A two-byte UTF-8 sequence, so the label also checks that non-ASCII text keeps its bytes
    // through writing and reading.
    r.current2_label = QString::fromUtf8("I\xc2\xb5");
    r.firmware_update_in_progress = true;
    r.gpib_ps_command = QStringLiteral("VOLT %V;CURR %I");
    r.gpib_ps_address = 7;
    r.gpib_ps_voltage = 24;
    r.gpib_ps_current = 3;
    r.gpib_ps_max_voltage = 30;
    r.gpib_ps_max_current = 10;
    r.gpib_cl_command = QStringLiteral("CURR %I");
    r.gpib_cl_address = 9;
    r.gpib_cl_voltage = 48;
    r.gpib_cl_current = 7.5;
    r.gpib_cl_max_voltage = 60;
    r.gpib_cl_max_current = 40;
    r.current_load_internal = false;
    return r;
}

// Holds the keys in the same order as default_section. Any change to the key names, their order or
// the number format breaks the equality checks against this string.
const char *const distinctive_section = "load current=1.25\n"
                                        "load enabled=0\n"
                                        "load settling time=11\n"
                                        "load pulse off time=250000\n"
                                        "load pulse enabled=1\n"
                                        "current ratio=0.75\n"
                                        "current tracking=1\n"
                                        "current summing=1\n"
                                        "pwm frequency=5000\n"
                                        "pwm duty cycle=0.25\n"
                                        "pwm clock frequency=2500000\n"
                                        "pwm voltage=1.8\n"
                                        "pwm clock data=60000\n"
                                        "pwm ccp1 code=1234\n"
                                        "pwm timer code=4321\n"
                                        "pwm divider=200\n"
                                        "pwm source=1\n"
                                        "pwm settling time=4000\n"
                                        "voltage1=1.5\n"
                                        "voltage2=-2.25\n"
                                        "voltage settling time=13\n"
                                        "regulator voltage=3.3\n"
                                        "regulator settling time=14\n"
                                        "servo enabled=1\n"
                                        "servo value=12.5\n"
                                        "servo maximum step=0.5\n"
                                        "servo maximum error=0.001\n"
                                        "servo measurement source=3\n"
                                        "servo control source=6\n"
                                        "servo settling time=15\n"
                                        "servo maximum iteration=20\n"
                                        "servo input capacitance=4.7E-6\n"
                                        "power supply voltage=12\n"
                                        "power supply current=2.5\n"
                                        "measurement oversample=240\n"
                                        "autorange oversample=144\n"
                                        "servo oversample=16\n"
                                        "settling time=250\n"
                                        "auto settling=0\n"
                                        "compensate current1=0\n"
                                        "compensate current2=0\n"
                                        "efficiency calculation 1=0\n"
                                        "efficiency calculation 2=1\n"
                                        "voltage1 label=Vin\n"
                                        "voltage2 label=Vout\n"
                                        "current1 label=Iin\n"
                                        "current2 label=I\xc2\xb5\n"
                                        "firmware update in progress=1\n"
                                        "gpib_ps_command=VOLT %V;CURR %I\n"
                                        "gpib_ps_address=7\n"
                                        "gpib_ps_voltage=24\n"
                                        "gpib_ps_current=3\n"
                                        "gpib_ps_max_voltage=30\n"
                                        "gpib_ps_max_current=10\n"
                                        "gpib_cl_command=CURR %I\n"
                                        "gpib_cl_address=9\n"
                                        "gpib_cl_voltage=48\n"
                                        "gpib_cl_current=7.5\n"
                                        "gpib_cl_max_voltage=60\n"
                                        "gpib_cl_max_current=40\n"
                                        "current load internal=0\n";

// Each test gets a fresh QTemporaryDir, removed together with its files when the fixture is
// destroyed.
class SetupFileTest : public ::testing::Test {
protected:
    QString path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // EXPECT rather than ASSERT, because the helper returns a value. The QFile is closed as it
    // leaves scope, so the bytes are on disk before the caller reads them. The name is returned
    // even if opening failed, and the read that follows then sees a missing file.
    QString write_file(const char *name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // The persistent part of a record, as write_setup puts it into a file.
    std::string persistent_text(const t_efficiency_meter_setup &record) const
    {
        // The old scratch file is removed first, so a section left by an earlier call cannot be
        // merged into this one. Every record goes under the same section "X", so texts from
        // different records compare directly.
        const QString file = path("compare.ini");
        QFile::remove(file);
        write_setup(QStringLiteral("X"), file, record);
        return section_text(file, QStringLiteral("X"));
    }

    QTemporaryDir dir_;
};

} // namespace

// The second write goes to the same section of the same file. Since section_text joins every copy
// of a section, the equality below also proves the section was replaced, not appended.
TEST_F(SetupFileTest, WritesEveryKeyInOrderWithItsValue)
{
    const QString file = path("PX2400.ini");
    write_setup(QStringLiteral("PX2400-0001"), file, t_efficiency_meter_setup{});
    EXPECT_EQ(section_text(file, QStringLiteral("PX2400-0001")), default_section);

    write_setup(QStringLiteral("PX2400-0001"), file, distinctive_record()); // rewrites in place
    EXPECT_EQ(section_text(file, QStringLiteral("PX2400-0001")), distinctive_section);
}

// The run-time fields v1, load_changed and servo_slope are given non-default values before the
// read; the last three checks require read_setup to leave them as they were.
TEST_F(SetupFileTest, ReadingBackGivesEveryPersistentFieldAndLeavesRunTimeFields)
{
    const QString file = path("bench.ems");
    write_setup(QStringLiteral("PX2400-0001"), file, distinctive_record());

    t_efficiency_meter_setup record;
    record.v1 = 4.5;
    record.load_changed = true;
    record.servo_slope = -1;
    // The lower-case name still finds the section written as "PX2400-0001".
    read_setup(QStringLiteral("px2400-0001"), file, record); // section names ignore case
    EXPECT_EQ(persistent_text(record), distinctive_section);
    // Direct checks on the wide-range and non-ASCII fields, on top of the text comparison, which
    // itself passes through write_setup again.
    EXPECT_EQ(record.pwm_frequency, 5000);
    EXPECT_EQ(record.pwm_clock_data, 60000);
    EXPECT_EQ(record.load_pulse_off_time, 250000);
    EXPECT_EQ(record.current2_label, QString::fromUtf8("I\xc2\xb5"));
    EXPECT_EQ(record.v1, 4.5);
    EXPECT_TRUE(record.load_changed);
    EXPECT_EQ(record.servo_slope, -1);
}

// The record starts out distinctive, so every persistent field has to be reset to its default by
// the read rather than simply left alone. The loop covers both a file holding only another meter's
// section and a file that does not exist.
TEST_F(SetupFileTest, AMeterNeverStoredGetsTheDefaults)
{
    const QString file = path("PX2400.ini");
    write_setup(QStringLiteral("OTHER"), file, distinctive_record());
    for (const QString &source : {file, path("missing.ini")}) {
        t_efficiency_meter_setup record = distinctive_record();
        read_setup(QStringLiteral("PX2400-0001"), source, record);
        EXPECT_EQ(persistent_text(record), default_section) << source.toStdString();
        EXPECT_EQ(record.gpib_cl_command, QStringLiteral("CURRENT %I"));
        EXPECT_EQ(record.pwm_clock_data, 27326);
        EXPECT_EQ(record.efficiency_calculation_2, 2);
    }
}

// Each bad value falls back to its own default. voltage1, between bad keys, still reads 1.5, so
// one bad key does not end the reading of the section.
TEST_F(SetupFileTest, AnUnreadableValueGivesOnlyThatKeysDefault)
{
    const QString file = write_file("bad.ini", "[M1]\n"
                                               "pwm frequency=abc\n"
                                               "voltage1=1.5\n"
                                               "pwm divider=300\n"        // does not fit 8 bits
                                               "pwm clock data=-1\n"      // nor 16 bits unsigned
                                               "load settling time=40000\n" // nor 16 bits signed
                                               "auto settling=yes\n"
                                               "gpib_ps_address=5.5\n"
                                               "servo value=\n"
                                               "load pulse off time=-20\n"
                                               "current ratio=2,5\n");    // a comma-locale file
    t_efficiency_meter_setup record;
    read_setup(QStringLiteral("M1"), file, record);
    const t_efficiency_meter_setup defaults;
    EXPECT_EQ(record.pwm_frequency, defaults.pwm_frequency);
    EXPECT_EQ(record.voltage1, 1.5);
    EXPECT_EQ(record.pwm_divider, defaults.pwm_divider);
    EXPECT_EQ(record.pwm_clock_data, defaults.pwm_clock_data);
    EXPECT_EQ(record.load_settling_time, defaults.load_settling_time);
    EXPECT_EQ(record.auto_settling, defaults.auto_settling);
    EXPECT_EQ(record.gpib_ps_address, defaults.gpib_ps_address);
    EXPECT_EQ(record.servo_value, defaults.servo_value);
    // A negative value is kept for this key, unlike the out-of-range integers above.
    EXPECT_EQ(record.load_pulse_off_time, -20);
    // The comma is read as a decimal separator, giving 2.5.
    EXPECT_EQ(record.current_ratio, 2.5);
}

// The first meter is stored, then the second, then the first again.
TEST_F(SetupFileTest, TwoMetersKeepTheirOwnSections)
{
    const QString file = path("PX2400.ini");
    t_efficiency_meter_setup first;
    first.load_current = 0.5;
    first.voltage1_label = QStringLiteral("Vbat");
    t_efficiency_meter_setup second = distinctive_record();
    write_setup(QStringLiteral("PX2400-0001"), file, first);
    write_setup(QStringLiteral("PX2400-0002"), file, second);
    first.load_current = 0.75; // the first meter is stored again, the second is left alone
    write_setup(QStringLiteral("PX2400-0001"), file, first);

    t_efficiency_meter_setup read_first, read_second;
    read_setup(QStringLiteral("PX2400-0002"), file, read_second); // the order of reading is free
    read_setup(QStringLiteral("PX2400-0001"), file, read_first);
    EXPECT_EQ(persistent_text(read_first), persistent_text(first));
    EXPECT_EQ(persistent_text(read_second), distinctive_section);
    // The rewrite of the first meter keeps its place ahead of the second, so sections() still
    // lists them in the order they were first written.
    EXPECT_EQ(IniFile(file).sections(), QStringList({"PX2400-0001", "PX2400-0002"}));
}

TEST_F(SetupFileTest, DamagedFilesReadWithoutACrash)
{
    // Binary garbage reads as defaults.
    QByteArray garbage;
    // 7919 is odd, so it shares no factor with 256, and every 256 consecutive values of i give all
    // 256 byte values. The 20000 bytes therefore contain newlines, '[' and '=' scattered at random
    // through the data.
    for (int i = 0; i < 20000; ++i)
        garbage.append(static_cast<char>((i * 7919 + 13) % 256));
    t_efficiency_meter_setup record = distinctive_record();
    read_setup(QStringLiteral("PX2400-0001"), write_file("garbage.ini", garbage), record);
    EXPECT_EQ(persistent_text(record), default_section);

    // A file cut after "pwm duty cycle=0.2": the keys before it keep their values, the rest
    // (from the cut key on) are defaults or what the cut left.
    const QString whole = path("whole.ini");
    write_setup(QStringLiteral("M"), whole, distinctive_record());
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // sizeof counts the terminating zero, so the cut keeps strlen("pwm duty cycle=0.2") = 18 bytes
    // from the start of the key. This drops the final "5" of "0.25" and every line after it.
    bytes.truncate(bytes.indexOf("pwm duty cycle=0.25") + int(sizeof "pwm duty cycle=0.2") - 1);
    record = t_efficiency_meter_setup{};
    read_setup(QStringLiteral("M"), write_file("cut.ini", bytes), record);
    EXPECT_EQ(record.pwm_frequency, 5000);
    EXPECT_EQ(record.current_summing, true);
    // The truncated line is still read, giving 0.2 rather than the default 0.5.
    EXPECT_EQ(record.pwm_duty_cycle, 0.2);
    // Keys after the cut are absent and so get their defaults.
    EXPECT_EQ(record.pwm_clock_frequency, 100000);
    EXPECT_EQ(record.gpib_cl_command, QStringLiteral("CURRENT %I"));

    // A section stored twice: the first one counts.
    record = t_efficiency_meter_setup{};
    // The second [M] has voltage1=2 and voltage2=4. Neither is taken: voltage1 stays 1 and
    // voltage2 stays at its default 0.
    read_setup(QStringLiteral("M"), write_file("twice.ini", "[M]\nvoltage1=1\n[N]\nvoltage1=3\n[M]\nvoltage1=2\nvoltage2=4\n"),
               record);
    EXPECT_EQ(record.voltage1, 1);
    EXPECT_EQ(record.voltage2, 0);
}

TEST_F(SetupFileTest, AnUnwritableFileRaisesUnableToWrite)
{
    // A folder stands where the file should be, so opening it for writing has to fail.
    const QString folder = path("setup.ems");
    ASSERT_TRUE(QDir().mkpath(folder));
    try {
        write_setup(QStringLiteral("PX2400-0001"), folder, t_efficiency_meter_setup{});
        FAIL() << "no error";
    } catch (const FileWriteError &error) {
        // The error text is "Unable to write to " followed by the path exactly as it was passed
        // in.
        EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("Unable to write to ") + folder);
    }
}

TEST(SetupFilePath, ABareNameLivesInTheConfigFolder)
{
    // A scratch config folder, removed whatever the outcome, never the user's own.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    // The destructor puts XDG_CONFIG_HOME back, or unsets it if it had no value, even when an
    // ASSERT leaves the test early.
    struct ConfigHome {
        QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        bool was_set = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        ~ConfigHome() { was_set ? qputenv("XDG_CONFIG_HOME", saved) : qunsetenv("XDG_CONFIG_HOME"); }
    } restore;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // Stops the test before any write if the config location did not follow the scratch
    // XDG_CONFIG_HOME, so the user's own config folder is never touched.
    ASSERT_TRUE(folder.startsWith(config.path())) << folder.toStdString();
    EXPECT_EQ(px2400_ini_path(), QDir(folder).filePath(QStringLiteral("PX2400.ini")));
    // A path with a folder in it, absolute or relative, is returned unchanged.
    EXPECT_EQ(setup_file_path(QStringLiteral("/tmp/bench.ems")), QStringLiteral("/tmp/bench.ems"));
    EXPECT_EQ(setup_file_path(QStringLiteral("data/bench.ems")), QStringLiteral("data/bench.ems"));

    const QString name = QStringLiteral("PX2400-setup-test.ini");
    t_efficiency_meter_setup record;
    record.pwm_voltage = 1.2;
    // A bare file name is resolved into the config folder, and the read below finds it there under
    // the same bare name.
    write_setup(QStringLiteral("PX2400-0001"), name, record);
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(name)));
    t_efficiency_meter_setup read;
    read_setup(QStringLiteral("PX2400-0001"), name, read);
    EXPECT_EQ(read.pwm_voltage, 1.2);
}

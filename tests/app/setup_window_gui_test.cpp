// Formulas and setup files in the window: the formula columns against hand-computed values,
// header labels as variable names, re-evaluation on edits, Save Setup / Load Setup as deferred
// commands (a round trip field by field), "PX2400.ini" at shutdown, and files that are bad.
#include "bench_window_fixture.h"

#include "bench/app_setup.h"
#include "controls/engineering_edit.h"
#include "controls/number_memo.h"
#include "controls/r_string_grid.h"
#include "core/ini_file.h"
#include "graph/trgraph.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>

#include <cstdio>

namespace {

// The spreadsheet's text for a formula result, computed here from the value by printf.
QString exponent_text(double v)
{
    // The "%.3E" text from printf is reshaped into the spreadsheet's form so the expected values
    // can be built from plain numbers rather than typed in by hand.
    char b[32];
    std::snprintf(b, sizeof b, "%.3E", v); // "9.000E-01"
    QString t = QString::fromLatin1(b);
    const qsizetype e = t.indexOf('E');
    QString mantissa = t.left(e), exponent = t.mid(e + 2);
    // Leading zeros are dropped from the exponent but one digit is kept: "E-01" becomes "E-1" and
    // "E+00" becomes "E+0". For 0.9 this gives "9.000E-1", the form the cases below expect.
    while (exponent.size() > 1 && exponent.startsWith('0'))
        exponent.remove(0, 1);
    // t[e + 1] is the sign that printf always writes after the E, so the result keeps an explicit
    // + or -.
    return mantissa + "E" + t[e + 1] + exponent;
}

class SetupWindowTest : public BenchWindowTest {
protected:
    void SetUp() override
    {
        // The dialog hooks go in before measuring starts, so every message, question and file
        // choice from then on lands in the fields below instead of a real dialog. Page 1 is the
        // Sweep page, and the two ticks let the window settle there.
        BenchWindowTest::SetUp();
        install_dialogs();
        start_measuring();
        window->pc_main->setCurrentIndex(1);
        tick(2);
    }

    void install_dialogs()
    {
        // The caption is kept together with the text, so a test can find the file name in either
        // part.
        window->dialogs().message = [this](const QString &caption, const QString &text) {
            messages << caption + ": " + text;
        };
        // Returns the fixture's answer, which is true unless a test sets it false to decline an
        // overwrite.
        window->dialogs().question = [this](const QString &, const QString &text) {
            questions << text;
            return answer;
        };
        // The save/open flag and the suggested name are ignored, so Save Setup and Load Setup both
        // use whatever chosen_file holds at that moment.
        window->dialogs().setup_file = [this](bool, const QString &) { return chosen_file; };
        // Records the variable names the window offers, then replaces the window's formulas with
        // next_formulas, just as a user's edit in the dialog would.
        window->dialogs().edit_formulas = [this](t_math &m, const t_variable_list &vars) {
            offered = vars;
            m = next_formulas;
        };
    }

    // The tests read the formula columns right after this call with no tick, so triggering the
    // action must finish its work at once.
    void set_formulas(const t_math &m)
    {
        next_formulas = m;
        window->ac_edit_math->trigger();
    }

    // One data row typed into the spreadsheet (curve 1, then the cells from column 1 on).
    void put_row(int row, const QStringList &cells)
    {
        // The grid grows only when the row does not exist yet, to row + 1 rows, so a row that is
        // already there is overwritten in place.
        if (window->sg_data->RowCount() <= row)
            window->sg_data->set_RowCount(row + 1);
        window->sg_data->set_Cells(0, row, "1");
        for (int c = 0; c < cells.size(); ++c)
            window->sg_data->set_Cells(c + 1, row, cells[c]);
    }

    // Returns false if the sweep does not reach the sweeping state within 5 ticks, or does not
    // return to idle within 400 ticks.
    bool run_sweep()
    {
        window->bt_start_sweep->click();
        if (!tick_until([this] { return window->state() == BenchState::sweeping; }, 5))
            return false;
        return tick_until([this] { return window->state() == BenchState::idle; }, 400);
    }

    QString file(const QString &name) const { return config.path() + "/" + name; }

    QStringList messages, questions;
    bool answer = true;
    QString chosen_file;
    t_math next_formulas;
    t_variable_list offered;
};

// Fills formula slots 0 and 1 with {title, formula, enabled}; any other slot keeps the default of
// t_math.
t_math two(const QString &t1, const QString &f1, bool on1, const QString &t2, const QString &f2, bool on2)
{
    t_math m;
    m[0] = {t1, f1, on1};
    m[1] = {t2, f2, on2};
    return m;
}

TEST_F(SetupWindowTest, FormulaColumnsHoldHandComputedValues)
{
    // A first start: both formulas enabled but empty, so no formula column yet.
    EXPECT_TRUE(window->formulas()[0].enabled && window->formulas()[1].enabled);
    // The 8 columns are Sweep, the sweep variable, Efficiency and Power Loss, followed by V1, I1,
    // V2 and I2 of the single meter.
    EXPECT_EQ(window->sg_data->ColCount(), 8);
    // One meter: columns 4..7 are V1 I1 V2 I2; formula columns start at 4N+4 = 8.
    put_row(1, {"0.1", "90", "0.5", "10", "1", "5", "1.8"});
    // Row 1 has V1=10, I1=1, V2=5 and I2=1.8, so Eff = 9/10 = 9.000E-1 and Loss = 10-9 = 1.000E+0.
    // Row 2 has V1=12, I1=0.5, V2=5 and I2=1.1, so Eff = 5.5/6 = 9.167E-1 and Loss = 6-5.5 =
    // 5.000E-1.
    put_row(2, {"0.2", "90", "0.5", "12", "0.5", "5", "1.1"});
    struct Case {
        const char *why;
        t_math math;
        QStringList header; // of the formula columns
        QStringList row1, row2;
    };
    const Case cases[] = {
        {"efficiency and loss", two("Eff", "V2*I2/(V1*I1)", true, "Loss", "V1*I1-V2*I2", true), {"Eff", "Loss"},
         {"9.000E-1", "1.000E+0"}, {"9.167E-1", "5.000E-1"}},
        {"only formula 2 takes column 4N+4", two("Eff", "V2*I2/(V1*I1)", false, "Loss", "V1*I1-V2*I2", true), {"Loss"},
         {"1.000E+0"}, {"5.000E-1"}},
        {"division by zero leaves the cell empty", two("Bad", "V2/(I1-I1)", true, "", "", false), {"Bad"}, {""}, {""}},
    };
    for (const Case &c : cases) {
        set_formulas(c.math);
        EXPECT_EQ(window->enabled_formula_count(), int(c.header.size())) << c.why;
        // A disabled formula takes no column, so the column count is always 8 plus the number of
        // enabled formulas, and the first enabled one sits at column 8.
        ASSERT_EQ(window->sg_data->ColCount(), 8 + int(c.header.size())) << c.why;
        for (int i = 0; i < c.header.size(); ++i) {
            EXPECT_EQ(window->sg_data->Cells(8 + i, 0), c.header[i]) << c.why;
            EXPECT_EQ(window->sg_data->Cells(8 + i, 1), c.row1[i]) << c.why;
            EXPECT_EQ(window->sg_data->Cells(8 + i, 2), c.row2[i]) << c.why;
            // Each formula is an axis choice.
            EXPECT_GE(window->cb_yaxis_data->findText(c.header[i]), 0) << c.why;
        }
    }
}

TEST_F(SetupWindowTest, HeaderLabelsAreTheVariableNamesAndEditsReEvaluate)
{
    put_row(1, {"0.1", "90", "0.5", "12", "1", "5", "2"});
    // The user renames the meter's columns in the header row.
    const QStringList names{"Vin", "Iin", "Vout", "Iout"};
    for (int j = 0; j < 4; ++j)
        window->sg_data->set_Cells(4 + j, 0, names[j]);
    // Ending the edit and leaving the grid pass the new header text on to the window, which is why
    // the dialog is then offered the new names instead of V1..I2.
    window->sg_dataEndEdit();
    window->sg_dataExit();
    set_formulas(two("Eff", "Vout*Iout/(Vin*Iin)", true, "", "", false));
    EXPECT_EQ(offered, names);
    // The row has Vin=12, Iin=1, Vout=5 and Iout=2, giving 10/12 = 8.333E-1.
    EXPECT_EQ(window->sg_data->Cells(8, 1), "8.333E-1");

    // An edit of the row is evaluated when the row is left, not while row 0 is current.
    window->sg_data->set_Cells(6, 1, "6");
    window->sg_dataSelectCell(1, 1, 1, 0);
    EXPECT_EQ(window->sg_data->Cells(8, 1), "8.333E-1");
    window->sg_dataSelectCell(1, 0, 1, 1);
    // Vout is now 6, so 6*2/(12*1) = 1.000E+0.
    EXPECT_EQ(window->sg_data->Cells(8, 1), "1.000E+0");
    // A cell that is no number leaves the result empty rather than a made-up number.
    window->sg_data->set_Cells(4, 1, "twelve");
    window->sg_dataSelectCell(1, 0, 1, 1);
    EXPECT_EQ(window->sg_data->Cells(8, 1), "");
}

TEST_F(SetupWindowTest, SweepRowsCarryTheirFormulaValues)
{
    // A sweep end of 10 mA on the default 1 mA start keeps the sweep short while still leaving
    // more than three data rows.
    set_formulas(two("P2", "V2*I2", true, "Eff", "V2*I2/(V1*I1)", true));
    window->ee_sweep_end_value->set_Value(0.01);
    ASSERT_TRUE(run_sweep());
    const auto rows = window->spreadsheet_rows();
    ASSERT_GT(rows.size(), 3u);
    EXPECT_EQ(rows[0].mid(8), QStringList({"P2", "Eff"}));
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const double v1 = rows[r][4].toDouble(), i1 = rows[r][5].toDouble();
        const double v2 = rows[r][6].toDouble(), i2 = rows[r][7].toDouble();
        EXPECT_EQ(rows[r][8], exponent_text(v2 * i2)) << r;
        EXPECT_EQ(rows[r][9], exponent_text(v2 * i2 / (v1 * i1))) << r;
    }
}

TEST_F(SetupWindowTest, SaveAndLoadSetupGiveBackEveryControl)
{
    // A bench away from every default.
    window->cb_sweep_source->setCurrentIndex(sweep_regulator);
    window->cb_sweep_sourceChange();
    window->rb_sweep_linear->click();
    window->ee_sweep_start->set_Value(1.5);
    window->ee_sweep_end_value->set_Value(4.5);
    window->cb_sweep_steps->setCurrentIndex(window->cb_sweep_steps->findText("20"));
    window->cb_max_dx->click();
    window->cb_sweep_bidirectional->setChecked(true);
    window->nm_step->setPlainText("1\n2.5\n5");
    window->cb_step_source->setCurrentIndex(3);
    window->sg_data->set_Cells(4, 0, "Vin");
    window->sg_dataEndEdit();
    window->sg_dataExit();
    set_formulas(two("Eff", "V2*I2/(Vin*I1)", true, "Loss", "Vin*I1-V2*I2", false));
    window->cb_yaxis_data->setCurrentIndex(window->cb_yaxis_data->findText("Eff"));
    window->cb_yaxis_dataChange();
    window->cb_yaxis2_data->setCurrentIndex(2);
    window->cb_yaxis2_dataChange();
    window->graph->setTitle("Stage 1");
    // The sweep settings and the axis indexes are captured after all the changes, so the
    // comparisons after the load do not depend on how the controls map to the file.
    const SweepSettings sweep_before = window->sweep_settings_from_controls();
    const int y = window->cb_yaxis_data->currentIndex(), y2 = window->cb_yaxis2_data->currentIndex(),
              x = window->cb_xaxis_data->currentIndex();

    chosen_file = file("bench"); // ".ems" is added
    window->ac_save_setup->trigger();
    tick();
    ASSERT_TRUE(QFile::exists(file("bench.ems")));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    const IniFile saved(file("bench.ems"));
    // The three memo lines are stored as one comma-separated list.
    EXPECT_EQ(saved.read_string("Main", "step list", "?"), "1,2.5,5");
    EXPECT_EQ(saved.read_integer("Main", "meter count", -1), 1);
    EXPECT_EQ(saved.read_string("Main", "label 1", "?"), "Vin");
    // Each meter also gets a section of its own, named by its serial number.
    EXPECT_TRUE(saved.section_exists(window->panel(0)->serial_number()));

    // Everything changed back, then the file loaded.
    window->cb_sweep_source->setCurrentIndex(sweep_internal_load);
    window->cb_sweep_sourceChange();
    window->rb_sweep_log->click();
    window->nm_step->setPlainText("");
    window->cb_max_dx->click();
    window->cb_sweep_bidirectional->setChecked(false);
    window->sg_data->set_Cells(4, 0, "V1");
    window->sg_dataEndEdit();
    window->sg_dataExit();
    set_formulas(two("", "", false, "", "", false));
    window->graph->setTitle("Other");
    // This guards the round trip: if the reset had not really changed the source, the equal values
    // below would prove nothing.
    ASSERT_NE(window->sweep_settings_from_controls().source, sweep_before.source);

    window->ac_open_setup->trigger();
    tick();
    const SweepSettings sweep_after = window->sweep_settings_from_controls();
    EXPECT_EQ(sweep_after.source, sweep_before.source);
    EXPECT_EQ(sweep_after.start, sweep_before.start);
    EXPECT_EQ(sweep_after.end, sweep_before.end);
    EXPECT_EQ(sweep_after.steps, sweep_before.steps);
    EXPECT_EQ(sweep_after.log, sweep_before.log);
    EXPECT_EQ(sweep_after.max_dx_on, sweep_before.max_dx_on);
    EXPECT_EQ(sweep_after.max_dx, sweep_before.max_dx);
    EXPECT_EQ(sweep_after.max_dy_on, sweep_before.max_dy_on);
    EXPECT_EQ(sweep_after.bidirectional, sweep_before.bidirectional);
    EXPECT_EQ(sweep_after.append, sweep_before.append);
    EXPECT_EQ(sweep_after.step_source, sweep_before.step_source);
    EXPECT_EQ(sweep_after.step_values, sweep_before.step_values);
    // Formula 2 returns disabled, just as it was saved, so only one formula column is enabled.
    EXPECT_EQ(window->formulas(), two("Eff", "V2*I2/(Vin*I1)", true, "Loss", "Vin*I1-V2*I2", false));
    EXPECT_EQ(window->enabled_formula_count(), 1);
    EXPECT_EQ(window->panel(0)->setup().voltage1_label, "Vin"); // the meter's own section
    EXPECT_EQ(window->sg_data->Cells(4, 0), "Vin");
    EXPECT_EQ(window->graph->Title(), "Stage 1");
    EXPECT_EQ(window->cb_yaxis_data->currentIndex(), y);
    EXPECT_EQ(window->cb_yaxis2_data->currentIndex(), y2);
    EXPECT_EQ(window->cb_xaxis_data->currentIndex(), x);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(SetupWindowTest, OverwriteCancelledAndMissingOrBadFiles)
{
    // Answering Cancel to the overwrite question leaves the file as it was.
    const QByteArray old = "[Main]\nsweep steps=20\n";
    {
        // The file is written by hand beforehand, so its bytes can be compared after the declined
        // overwrite.
        QFile f(file("old.ems"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    chosen_file = file("old.ems");
    answer = false;
    window->ac_save_setup->trigger();
    tick();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], "old.ems already exists. Overwrite?");
    QFile f(file("old.ems"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);

    // A name that is not there changes nothing and says so.
    window->ee_sweep_end_value->set_Value(0.05);
    chosen_file = file("nothere.ems");
    window->ac_open_setup->trigger();
    tick();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("nothere.ems"));
    EXPECT_DOUBLE_EQ(window->ee_sweep_end_value->Value(), 0.05);

    // A sweep value the page would refuse refuses the whole file, naming the file and the keys;
    // nothing changes.
    {
        QFile bad(file("bad.ems"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        // Four invalid sweep values go into one file; a single message must name all of them, and
        // no control may change.
        bad.write("[Main]\nsweep source=42\nstep source=-3\nsweep steps=7\nsweep end value=1e308\n");
    }
    chosen_file = file("bad.ems");
    window->ac_open_setup->trigger();
    tick();
    // Each failed load adds exactly one message, so this is the second one.
    ASSERT_EQ(messages.size(), 2);
    for (const char *key : {"bad.ems", "\"sweep source\" = 42", "\"step source\" = -3", "\"sweep steps\" = 7",
                            "\"sweep end value\" = 1e308"})
        EXPECT_TRUE(messages[1].contains(QLatin1String(key))) << key << ": " << messages[1].toStdString();
    EXPECT_DOUBLE_EQ(window->ee_sweep_end_value->Value(), 0.05);

    // Values that do not read load as defaults and the selectors stay inside their lists.
    {
        QFile odd(file("odd.ems"));
        ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
        // The values here are unreadable rather than out of range: a NaN start, an axis index past
        // the end of the list, an unbalanced formula and a title made of control bytes.
        odd.write("[Main]\nsweep start value=nan\ny axis 1 index=500\nformula 1=V1*(\nformula 2=V2*2\n"
                  "formula title 2=\x01\x02\n");
    }
    chosen_file = file("odd.ems");
    window->ac_open_setup->trigger();
    tick();
    // No new message appears, so values that cannot be read are replaced quietly instead of
    // refusing the file.
    EXPECT_EQ(messages.size(), 2);
    EXPECT_EQ(window->cb_sweep_source->currentIndex(), sweep_internal_load);
    EXPECT_EQ(window->cb_step_source->currentIndex(), 4);
    EXPECT_EQ(window->cb_sweep_steps->currentText(), "10");
    EXPECT_DOUBLE_EQ(window->ee_sweep_start->Value(), 0.001);
    // The end value is not in the file, yet it returns to the default 0.1, replacing the 0.05 set
    // earlier, so keys the file leaves out also take their defaults.
    EXPECT_DOUBLE_EQ(window->ee_sweep_end_value->Value(), 0.1);
    EXPECT_EQ(window->cb_yaxis_data->currentIndex(), -1); // beyond the list: no selection
    EXPECT_FALSE(window->formulas()[0].enabled);           // does not parse
    EXPECT_EQ(window->enabled_formula_count(), 1);
    // The title made of control bytes loads as an empty title.
    EXPECT_EQ(window->formulas()[1].title, "");
}

TEST_F(SetupWindowTest, SettingsWrittenAtShutdownReadBackTheSame)
{
    window->cb_sweep_steps->setCurrentIndex(window->cb_sweep_steps->findText("5"));
    window->nm_step->setPlainText("0.5\n1");
    set_formulas(two("Eff", "V2*I2/(V1*I1)", true, "", "", false));
    // Shutdown is asynchronous: the test ticks until the window reports that it has finished
    // before reading the ini file.
    window->request_shutdown();
    ASSERT_TRUE(tick_until([this] { return window->shutdown_complete(); }, 20));
    AppSettings expected = window->app_settings();
    const IniFile ini(ini_path());
    EXPECT_EQ(ini.read_integer("Main", "meter count", -1), 1);
    AppSettings read = read_app_settings(ini);
    // Meter labels are left out of the comparison; every other setting read back must equal what
    // the window held.
    expected.meter_labels.clear();
    EXPECT_EQ(read, expected);
    EXPECT_EQ(read.steps, 5);
    EXPECT_EQ(read.step_list, "0.5,1");
    EXPECT_EQ(read.formulas[0].formula, "V2*I2/(V1*I1)");
    EXPECT_TRUE(ini.section_exists(window->panel(0)->serial_number()));
}

} // namespace

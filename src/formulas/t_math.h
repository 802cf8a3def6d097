#pragma once
// The two user formulas and their evaluation over the meter columns of the spreadsheet.
//
// A formula is parsed once, when a FormulaEvaluator is made for a set of column headers; its
// variables are bound to memory slots, so evaluating a row only converts the row's cell texts
// and runs the compiled expression. The headers name the variables: meter panel k owns four
// columns (V1, I1, V2, I2 by default) and a later column of the same name replaces an earlier
// one. A result that was not computed (a cell that is not a number, an undefined variable, a
// division by zero, the log of a negative number, a formula that does not parse) is no value:
// its cell stays empty, never 0 or a number made up.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <memory>
#include <optional>
#include <vector>

// One formula.
struct t_math_record {
    QString title;   // column header and axis-selector entry
    QString formula; // the expression over the variable names
    bool enabled = false;

    bool operator==(const t_math_record &) const = default;
};

// Formula 1 and formula 2.
using t_math = std::array<t_math_record, 2>;

// Variable names offered in the formula dialog.
using t_variable_list = QStringList;

constexpr int formula_record_count = 2;
constexpr int max_formula_meters = 5; // meters that have fixed variable names

// V1, I1, V2, I2, ... V10, I10 (for meter k: V and I followed by 2k-1, then by 2k).
const t_variable_list &formula_variable_names();

// Number of enabled records.
int enabled_formula_count(const t_math &math);
// A record that gives a spreadsheet column: enabled and with an expression. An enabled record
// without an expression (both are, at a first start) computes nothing and takes no column.
bool formula_in_use(const t_math_record &record);
// Number of formula columns: the records in use.
int formula_column_count(const t_math &math);

// True for a text the parser takes as a variable name: letters, digits and underscores, not
// starting with a digit.
bool is_variable_name(QStringView name);

// The variables a formula can use with these column headers: every header that is a valid
// name, once, in column order. Headers that are not names are left out.
t_variable_list variable_list_from_headers(const QStringList &headers);

// The outcome of checking one formula.
struct FormulaCheck {
    bool ok = true;
    QString message;       // the parser's message; empty when ok
    int position = 0;      // 1-based character position of the fault; 0 when none is known
    QString unknown_name;  // a name used by the formula that is not a variable

    // "message at position p" (or just the message), for the dialog.
    QString text() const;
};

// Syntax and names: the formula must parse with exactly the given variables. An empty formula
// is accepted (it computes nothing).
FormulaCheck check_formula(const QString &formula, const t_variable_list &variables);

// Syntax only: any name is taken as a variable. For formulas read from files, whose variables
// are only known once the meters are attached.
FormulaCheck check_formula_syntax(const QString &formula);

// A formula result as the spreadsheet shows it: exponent notation, 4 significant digits, an
// exponent of at least one digit with its sign ("9.512E-1", "5.000E+0", "-1.250E+12").
QString format_formula_value(double value);
// The same into a caller's buffer (at least 16 chars). Returns the number of chars written.
int write_formula_value(char *buffer, double value);

// The enabled formulas, compiled for one set of meter-column headers.
class FormulaEvaluator {
public:
    // headers: the row-0 texts of the meter columns (4 per meter panel, in column order).
    FormulaEvaluator(const QStringList &headers, const t_math &math);
    ~FormulaEvaluator();
    FormulaEvaluator(const FormulaEvaluator &) = delete;
    FormulaEvaluator &operator=(const FormulaEvaluator &) = delete;

    // Formulas in use, in order: the formula columns of the spreadsheet.
    int column_count() const { return int(formulas_.size()); }
    // Index (0 or 1) of the record behind formula column i.
    int record_of_column(int i) const { return formulas_[i].record; }
    // Why formula column i gives no values (does not parse, or an unknown variable); empty
    // when it can be evaluated.
    QString column_error(int i) const { return formulas_[i].error; }

    // Evaluates the formula columns for one row. cells: the texts of the meter columns, as
    // many as there were headers (missing cells are no number). results gets column_count()
    // entries; an entry without a value was not computed.
    void evaluate(const QStringList &cells, std::vector<std::optional<double>> &results);
    // The same from the cell texts one by one (cells[i] belongs to header i).
    void evaluate(const QStringView *cells, int count, std::vector<std::optional<double>> &results);
    // The cell texts of the formula columns: the formatted values, empty where not computed.
    QStringList evaluate_texts(const QStringList &cells);

private:
    struct Compiled;
    struct Formula {
        int record = 0;
        QString error;
        std::unique_ptr<Compiled> compiled; // null when the formula cannot be evaluated
        std::vector<int> used_slots;        // the variable slots the formula reads
    };

    void set_row(const QStringView *cells, int count);

    std::vector<int> column_slot_;   // per header: its variable slot, -1 when not a name
    std::vector<double> values_;     // per slot: the value of the row now evaluated
    std::vector<char> valid_;        // per slot: the cell read as a number
    std::vector<Formula> formulas_;
};

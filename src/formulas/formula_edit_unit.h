#pragma once
// TMathDlg, "PX2400 Equation Editor": the two formulas with their titles and enabled boxes,
// and the list of variable names, which can be dragged onto a formula (the name is appended).
// OK closes only once both formulas parse with exactly those variables; Cancel and the
// window's close button always close.

#include "formulas/t_math.h"

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

// A formula edit: a dropped variable name goes to the end of the formula.
class TFormulaEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TFormulaEdit(QWidget *parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

// The variable list: a dragged item carries its name as plain text.
class TVariableListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TVariableListBox(QWidget *parent = nullptr);

protected:
    QMimeData *mimeData(const QList<QListWidgetItem *> &items) const override;
};

class TMathDlg : public QDialog {
    Q_OBJECT
public:
    explicit TMathDlg(QWidget *parent = nullptr);

    void set_records(const t_math &math);
    void set_variable_list(const t_variable_list &variables);
    t_math records() const;
    int enabled_count() const;

    // How the "Formula Error" box is shown (tests replace it).
    std::function<void(const QString &caption, const QString &text)> show_message;

    // The text the "Formula Error" box shows for these records; empty when both parse.
    static QString formula_error_text(const t_math &math, const t_variable_list &variables);

    QCheckBox *cb_enabled_1, *cb_enabled_2;
    QLabel *lb_title1, *lb_title2, *lb_formula1, *lb_formula2;
    QLineEdit *ed_title_1, *ed_title_2;
    TFormulaEdit *ed_formula_1, *ed_formula_2;
    TVariableListBox *lb_variables;
    QPushButton *OKBtn, *bt_cancel;

    void enable_change();

public slots:
    void accept() override; // the close query of OK

private:
    t_variable_list variables_;
};

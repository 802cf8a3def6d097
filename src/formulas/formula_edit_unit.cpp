/*
 * Builds the two-formula editor dialog and its drag and drop. TVariableListBox packs the first
 * dragged item's name as plain text, and TFormulaEdit appends a dropped single-line name to its
 * formula. TMathDlg is filled with set_records and set_variable_list and read back with records.
 * enable_change keeps each record's title and formula widgets enabled to match that record's check
 * box. accept runs formula_error_text over both records against the stored variable list and
 * closes only when that text is empty; otherwise show_message reports the error and the dialog
 * stays open.
 */
#include "formulas/formula_edit_unit.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>

TFormulaEdit::TFormulaEdit(QWidget *parent) : QLineEdit(parent)
{
    setAcceptDrops(true);
}

// A drag is accepted only while it carries text; dragMoveEvent repeats the same test so the drop
// stays allowed as the pointer moves.
void TFormulaEdit::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

void TFormulaEdit::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

void TFormulaEdit::dropEvent(QDropEvent *event)
{
    // Trimmed, so " V1 " appends "V1". Empty text, or text holding a line break, is ignored and
    // the drop is left unaccepted.
    const QString name = event->mimeData()->text().trimmed();
    if (name.isEmpty() || name.contains(QLatin1Char('\n')))
        return;
    // The name always goes to the end, wherever the cursor or drop point is: dropping V1 onto
    // "I1*" gives "I1*V1".
    setText(text() + name);
    event->acceptProposedAction();
}

TVariableListBox::TVariableListBox(QWidget *parent) : QListWidget(parent)
{
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

QMimeData *TVariableListBox::mimeData(const QList<QListWidgetItem *> &items) const
{
    // Only the first item travels, and single selection allows at most one. An empty list gives
    // mime data without text, which TFormulaEdit refuses because hasText is false.
    auto *data = new QMimeData;
    if (!items.isEmpty())
        data->setText(items.front()->text());
    return data;
}

TMathDlg::TMathDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TMathDlg"));
    setWindowTitle(QStringLiteral("PX2400 Equation Editor"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Sets the object name so each widget can be found with findChild; the widget itself is
    // returned unchanged.
    auto named = [](QWidget *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setVerticalSpacing(2);
    grid->addWidget(new QLabel(QStringLiteral("Enabled"), this), 0, 0);
    lb_title1 = new QLabel(QStringLiteral("Title 1"), this);
    lb_formula1 = new QLabel(QStringLiteral("Formula 1"), this);
    lb_title2 = new QLabel(QStringLiteral("Title 2"), this);
    lb_formula2 = new QLabel(QStringLiteral("Formula 2"), this);
    named(lb_title1, "lb_title1");
    named(lb_formula1, "lb_formula1");
    named(lb_title2, "lb_title2");
    named(lb_formula2, "lb_formula2");
    cb_enabled_1 = new QCheckBox(this);
    cb_enabled_2 = new QCheckBox(this);
    named(cb_enabled_1, "cb_enabled_1");
    named(cb_enabled_2, "cb_enabled_2");
    ed_title_1 = new QLineEdit(this);
    ed_title_2 = new QLineEdit(this);
    named(ed_title_1, "ed_title_1");
    named(ed_title_2, "ed_title_2");
    ed_formula_1 = new TFormulaEdit(this);
    ed_formula_2 = new TFormulaEdit(this);
    named(ed_formula_1, "ed_formula_1");
    named(ed_formula_2, "ed_formula_2");
    lb_variables = new TVariableListBox(this);
    named(lb_variables, "lb_variables");

    grid->addWidget(lb_title1, 0, 1);
    grid->addWidget(lb_formula1, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Variables"), this), 0, 3);
    grid->addWidget(cb_enabled_1, 1, 0, Qt::AlignHCenter);
    grid->addWidget(ed_title_1, 1, 1);
    grid->addWidget(ed_formula_1, 1, 2);
    grid->addWidget(lb_title2, 2, 1);
    grid->addWidget(lb_formula2, 2, 2);
    grid->addWidget(cb_enabled_2, 3, 0, Qt::AlignHCenter);
    grid->addWidget(ed_title_2, 3, 1);
    grid->addWidget(ed_formula_2, 3, 2);
    // The variable list spans rows 1 to 4 of column 3, beside both formula rows and the button
    // row.
    grid->addWidget(lb_variables, 1, 3, 4, 1);
    grid->setColumnStretch(2, 3);
    grid->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    bt_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    named(OKBtn, "OKBtn");
    named(bt_cancel, "bt_cancel");
    OKBtn->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(bt_cancel);
    grid->addLayout(buttons, 4, 0, 1, 3);
    lb_variables->setMaximumWidth(70);

    // OK goes through the overridden accept, so the formula check runs; Cancel rejects with no
    // check.
    connect(OKBtn, &QPushButton::clicked, this, &TMathDlg::accept);
    connect(bt_cancel, &QPushButton::clicked, this, &TMathDlg::reject);
    // clicked fires on user clicks only, not on setChecked, which is why set_records calls
    // enable_change itself.
    connect(cb_enabled_1, &QCheckBox::clicked, this, &TMathDlg::enable_change);
    connect(cb_enabled_2, &QCheckBox::clicked, this, &TMathDlg::enable_change);

    // The default reporter is a warning box. accept tests the hook for emptiness before calling
    // it.
    show_message = [this](const QString &caption, const QString &text) {
        QMessageBox::warning(this, caption, text);
    };
    resize(456, 145);
    // Centres the 456x145 dialog on its screen; when no screen is known, the placement is left as
    // it is.
    if (const QScreen *screen = this->screen())
        move(screen->geometry().center() - rect().center());
}

void TMathDlg::enable_change()
{
    // A disabled record keeps its text, and records() still returns it, so OK still checks its
    // formula.
    const bool on1 = cb_enabled_1->isChecked(), on2 = cb_enabled_2->isChecked();
    for (QWidget *w : {static_cast<QWidget *>(ed_title_1), static_cast<QWidget *>(ed_formula_1),
                       static_cast<QWidget *>(lb_title1), static_cast<QWidget *>(lb_formula1)})
        w->setEnabled(on1);
    for (QWidget *w : {static_cast<QWidget *>(ed_title_2), static_cast<QWidget *>(ed_formula_2),
                       static_cast<QWidget *>(lb_title2), static_cast<QWidget *>(lb_formula2)})
        w->setEnabled(on2);
}

void TMathDlg::set_records(const t_math &math)
{
    ed_title_1->setText(math[0].title);
    ed_formula_1->setText(math[0].formula);
    cb_enabled_1->setChecked(math[0].enabled);
    ed_title_2->setText(math[1].title);
    ed_formula_2->setText(math[1].formula);
    cb_enabled_2->setChecked(math[1].enabled);
    enable_change();
}

void TMathDlg::set_variable_list(const t_variable_list &variables)
{
    // The copy kept here is what accept validates against. While it is empty, any name used in a
    // formula fails as unknown.
    variables_ = variables;
    lb_variables->clear();
    lb_variables->addItems(variables);
}

t_math TMathDlg::records() const
{
    t_math m;
    m[0] = {ed_title_1->text(), ed_formula_1->text(), cb_enabled_1->isChecked()};
    m[1] = {ed_title_2->text(), ed_formula_2->text(), cb_enabled_2->isChecked()};
    return m;
}

int TMathDlg::enabled_count() const
{
    return enabled_formula_count(records());
}

QString TMathDlg::formula_error_text(const t_math &math, const t_variable_list &variables)
{
    // Both formulas are checked, enabled or not.
    const FormulaCheck first = check_formula(math[0].formula, variables);
    const FormulaCheck second = check_formula(math[1].formula, variables);
    if (first.ok && second.ok)
        return {};
    // Both failures go into one text, with formula 2's part after a line break, for example
    // "Formula 1: ... at position 3" and then "Formula 2: ...".
    QString text;
    if (!first.ok)
        text += QStringLiteral("Formula 1: ") + first.text();
    if (!second.ok)
        text += QStringLiteral("\n\rFormula 2: ") + second.text();
    return text;
}

void TMathDlg::accept()
{
    // The records are read fresh from the widgets, so edits made after set_records are the ones
    // checked.
    const QString error = formula_error_text(records(), variables_);
    if (!error.isEmpty()) {
        if (show_message)
            show_message(QStringLiteral("Formula Error"), error);
        return;
    }
    QDialog::accept();
}

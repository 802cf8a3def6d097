#pragma once
// The Help window: the user manual (Markdown) in a text browser. The manual is read from the
// installed data folder next to the program, or from the source tree when the program runs
// from its build folder.

#include <QWidget>

class QTextBrowser;

// The manual's path, or an empty text when neither place holds it.
QString find_manual_file();

class THelpWindow : public QWidget {
    Q_OBJECT

public:
    explicit THelpWindow(QWidget *parent = nullptr);
    // Loads the manual (again) and brings the window up.
    void show_contents();
    QTextBrowser *tb_manual;
};

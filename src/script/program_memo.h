#pragma once
// The program's text window `Tfm_program_memo`: one multi-line text box `Memo1` filling a
// 515 x 477 window captioned "PX2400 ", into which programs write lines. It keeps what a
// program wrote after the run ends. Every appended line is also announced, so a headless run
// can print it.

#include <QWidget>

class QPlainTextEdit;

class Tfm_program_memo : public QWidget {
    Q_OBJECT

public:
    static constexpr int client_width = 515;
    static constexpr int client_height = 477;
    // Lines kept: the oldest go first beyond this, so a program logging for days cannot fill
    // the memory.
    static constexpr int max_lines = 100000;

    explicit Tfm_program_memo(QWidget *parent = nullptr);

    QPlainTextEdit *Memo1 = nullptr;

    void add_line(const QString &line);
    void clear();
    QString text() const;
    QStringList lines() const;

signals:
    void line_added(const QString &line);
    void cleared();
};

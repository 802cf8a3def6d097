#pragma once
// TProgressDlg: a small "Progress" dialog with a smooth bar and a centred text under it, shown
// by long operations (shutdown, firmware transfer) that keep the window thread busy.

#include <QDialog>

class QLabel;
class QProgressBar;

class TProgressDlg : public QDialog
{
    Q_OBJECT

  public:
    explicit TProgressDlg(QWidget *parent = nullptr);

    // The bar's position becomes position, kept inside the bar's range (never beyond its maximum).
    void set_position(int position);
    void set_text(const QString &text);
    // Sets the text and the position, then repaints at once so the dialog shows even while
    // the caller keeps the window thread busy.
    void show_progress(const QString &text, int position);

    int position() const;
    QString text() const;
    QProgressBar *progress_bar() const { return ProgressBar1; }

  private:
    QProgressBar *ProgressBar1;
    QLabel *Label1;
};

/*
 * Builds a progress dialog from a sunken frame that holds a 0-100 bar above a centred label.
 * show_progress sets both and repaints, and position() and text() read back what the widgets hold.
 */
#include "core/progress_dlg.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

TProgressDlg::TProgressDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName("ProgressDlg");
    setWindowTitle("Progress");

    auto *frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);

    ProgressBar1 = new QProgressBar(frame);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false); // a plain smooth bar, no percentage text

    Label1 = new QLabel(frame);
    Label1->setObjectName("Label1");
    Label1->setAlignment(Qt::AlignCenter);

    auto *inner = new QVBoxLayout(frame);
    inner->addWidget(ProgressBar1);
    inner->addWidget(Label1);

    auto *outer = new QVBoxLayout(this);
    outer->addWidget(frame);
    resize(320, 90);
}

void TProgressDlg::set_position(int position)
{
    // QProgressBar ignores values outside its range. Clamping instead shows 130 as 100 and -5 as
    // 0.
    ProgressBar1->setValue(std::clamp(position, ProgressBar1->minimum(), ProgressBar1->maximum()));
}

void TProgressDlg::set_text(const QString &text)
{
    Label1->setText(text);
}

void TProgressDlg::show_progress(const QString &text, int position)
{
    set_text(text);
    set_position(position);
    // repaint() paints at once, whereas update() waits for the event loop, which the busy caller
    // is not running. A hidden dialog skips the repaint.
    if (isVisible())
        repaint();
}

int TProgressDlg::position() const
{
    return ProgressBar1->value();
}

QString TProgressDlg::text() const
{
    return Label1->text();
}

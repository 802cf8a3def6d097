#pragma once
// TMessageLogWindow: the message log the user opens from View > Message Log: every warning
// and note of the session with its date and time, newest last.

#include <QWidget>

class QPlainTextEdit;
class StatusWarnings;

class TMessageLogWindow : public QWidget {
    Q_OBJECT

public:
    explicit TMessageLogWindow(const StatusWarnings &warnings, QWidget *parent = nullptr);
    // Appends what was logged since the last refresh.
    void refresh();
    QPlainTextEdit *m_messages;

private:
    const StatusWarnings &warnings_;
    long long shown_count_ = 0;
};

/*
 * Shows the session's logged messages in a read-only, non-wrapping text view and appends only what
 * the shared StatusWarnings logged since the previous refresh. refresh compares the warnings'
 * running total with shown_count_ to find how many entries at the tail of the log are new. It caps
 * that number at the log's size, because the oldest entries may already have left the log.
 */
#include "app/message_log_window.h"

#include "app/status_warnings.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

TMessageLogWindow::TMessageLogWindow(const StatusWarnings &warnings, QWidget *parent)
    : QWidget(parent, Qt::Window), warnings_(warnings)
{
    setObjectName(QStringLiteral("fm_message_log"));
    setWindowTitle(QStringLiteral("Message Log"));
    m_messages = new QPlainTextEdit(this);
    m_messages->setObjectName(QStringLiteral("m_messages"));
    m_messages->setReadOnly(true);
    m_messages->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The view holds no more lines than the log does, so its oldest lines drop away just as the
    // log's do.
    m_messages->setMaximumBlockCount(StatusWarnings::log_capacity);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_messages);
    resize(640, 320);
    refresh();
}

void TMessageLogWindow::refresh()
{
    const auto &log = warnings_.log();
    // Example: logged_count 2005, shown_count_ 0 and a log of 2000 entries give fresh = 2000,
    // because the five oldest messages have already left the log.
    const long long fresh = std::min<long long>(warnings_.logged_count() - shown_count_, (long long)log.size());
    for (auto it = log.end() - fresh; it != log.end(); ++it)
        m_messages->appendPlainText(it->time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss  ")) +
                                    (it->warning ? QString() : QStringLiteral("(note) ")) + it->text);
    // Taken from the running total rather than incremented, so the next refresh starts exactly
    // where the log's count stood now.
    shown_count_ = warnings_.logged_count();
}

/*
 * Lists the lab store's runs and loads one run's rows without blocking the GUI thread. reload and
 * accept each hand their store work to off_thread, which runs it on a detached thread with a
 * copied connection and its own ResultsStore. The answer returns through the application's event
 * queue. pending_ counts requests in flight for loading(), generation_ lets only the latest
 * filter's answer fill the table, and the dialog closes only once accept's rows have arrived.
 */
#include "results/lab_store_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

namespace {
// Runs `work` on a thread of its own and hands its result to `done` on the GUI thread, unless
// `owner` is gone by then.
template <typename Result>
void off_thread(QObject *owner, std::function<Result()> work, std::function<void(Result)> done)
{
    // The QPointer goes null when owner is destroyed, so the check in the queued call keeps
    // `done`, and the `this` it captures, from running against a deleted dialog.
    QPointer<QObject> guard(owner);
    // Detached, so the thread may outlive the dialog; `work` captures only copied values, never
    // the dialog.
    std::thread([guard, work = std::move(work), done = std::move(done)]() mutable {
        Result result = work();
        // qApp lives on the GUI thread, so with QueuedConnection the call runs there from the
        // event loop.
        QMetaObject::invokeMethod(
            qApp, [guard, done = std::move(done), result = std::move(result)]() mutable {
                if (guard)
                    done(std::move(result));
            },
            Qt::QueuedConnection);
    }).detach();
}

// An empty error with no runs means the store answered and nothing matched.
struct RunsAnswer {
    std::vector<StoreRun> runs;
    QString error;
};
// rows is nullopt when opening the store or reading the run failed.
struct RowsAnswer {
    std::optional<std::vector<QStringList>> rows;
    QString error;
};
} // namespace

LabStoreDialog::LabStoreDialog(ResultsConnection connection, QWidget *parent)
    : QDialog(parent), connection_(std::move(connection))
{
    setObjectName(QStringLiteral("dlg_lab_store"));
    setWindowTitle(QStringLiteral("Open Run from Lab Store"));
    resize(900, 480);
    auto *layout = new QVBoxLayout(this);
    ed_filter = new QLineEdit(this);
    ed_filter->setObjectName(QStringLiteral("ed_filter"));
    ed_filter->setPlaceholderText(QStringLiteral("Filter: bench, user, sweep or meter serial"));
    ed_filter->setClearButtonEnabled(true);
    lv_runs = new QTableWidget(0, 6, this);
    lv_runs->setObjectName(QStringLiteral("lv_runs"));
    lv_runs->setHorizontalHeaderLabels({QStringLiteral("Bench"), QStringLiteral("User"), QStringLiteral("Date"),
                                        QStringLiteral("Sweep"), QStringLiteral("Meters"), QStringLiteral("Points")});
    lv_runs->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv_runs->setSelectionMode(QAbstractItemView::SingleSelection);
    lv_runs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv_runs->verticalHeader()->hide();
    lv_runs->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    cb_append_curve = new QCheckBox(QStringLiteral("Append as a new curve"), this);
    cb_append_curve->setObjectName(QStringLiteral("cb_append_curve"));
    lb_store_status = new QLabel(this);
    lb_store_status->setObjectName(QStringLiteral("lb_store_status"));
    lb_store_status->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    layout->addWidget(ed_filter);
    layout->addWidget(lv_runs, 1);
    layout->addWidget(cb_append_curve);
    layout->addWidget(lb_store_status);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &LabStoreDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &LabStoreDialog::reject);
    connect(lv_runs, &QTableWidget::cellDoubleClicked, this, [this] { accept(); });

    filter_timer_ = new QTimer(this);
    filter_timer_->setSingleShot(true);
    // Each keystroke restarts the timer, so reload fires only after 300 ms without typing.
    filter_timer_->setInterval(300); // one query per pause in typing
    connect(filter_timer_, &QTimer::timeout, this, &LabStoreDialog::reload);
    connect(ed_filter, &QLineEdit::textChanged, filter_timer_, qOverload<>(&QTimer::start));
    // Fills the list at once, before any typing.
    reload();
}

LabStoreDialog::~LabStoreDialog() = default;

void LabStoreDialog::reload()
{
    // pending_ and generation_ are touched only on the GUI thread: here and in the `done`
    // callbacks.
    ++pending_;
    const quint64 generation = ++generation_;
    lb_store_status->setText(QStringLiteral("Asking the lab store %1 ...").arg(connection_.target()));
    // Copied for the worker thread, which must not read the dialog's members.
    const ResultsConnection connection = connection_;
    const QString filter = ed_filter->text();
    off_thread<RunsAnswer>(
        this,
        [connection, filter] {
            ResultsStore store(connection);
            RunsAnswer answer;
            if (!store.open()) {
                answer.error = store.error();
                return answer;
            }
            if (auto runs = store.runs(filter))
                answer.runs = std::move(*runs);
            else
                answer.error = store.error();
            return answer;
        },
        [this, generation](RunsAnswer answer) {
            // Decremented for stale answers as well, so loading() turns false once every request
            // is back.
            --pending_;
            // Example: typing "A" then "AB" gives generations 1 and 2; whatever order the answers
            // arrive in, only generation 2 fills the table.
            if (generation == generation_)
                show_runs(std::move(answer.runs), answer.error);
        });
}

void LabStoreDialog::show_runs(std::vector<StoreRun> runs, QString error)
{
    runs_ = std::move(runs);
    // Table rows match runs_ one to one, which accept relies on when indexing with currentRow.
    lv_runs->setRowCount(int(runs_.size()));
    for (int r = 0; r < int(runs_.size()); ++r) {
        const StoreRun &run = runs_[size_t(r)];
        const QStringList texts = {run.bench,
                                   run.user,
                                   run.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")),
                                   run.sweep,
                                   run.serials.join(QStringLiteral(", ")),
                                   QString::number(run.points)};
        for (int c = 0; c < texts.size(); ++c)
            lv_runs->setItem(r, c, new QTableWidgetItem(texts[c]));
    }
    lv_runs->resizeColumnsToContents();
    // Preselects the first run, so Open works without a click.
    if (!runs_.empty())
        lv_runs->selectRow(0);
    // On failure the error replaces the count.
    lb_store_status->setText(error.isEmpty() ? QStringLiteral("%1 runs").arg(runs_.size()) : error);
}

void LabStoreDialog::accept()
{
    const int row = lv_runs->currentRow();
    // currentRow is -1 when nothing is selected.
    if (row < 0 || row >= int(runs_.size())) {
        lb_store_status->setText(QStringLiteral("Choose a run first."));
        return;
    }
    // Copied because a reload could replace runs_ before the rows arrive.
    const StoreRun run = runs_[size_t(row)];
    const ResultsConnection connection = connection_;
    lb_store_status->setText(QStringLiteral("Reading %1 points ...").arg(run.points));
    ++pending_;
    // Blocks input while the rows load, so no second Open can start.
    setEnabled(false);
    off_thread<RowsAnswer>(
        this,
        [connection, uuid = run.uuid] {
            ResultsStore store(connection);
            RowsAnswer answer;
            if (store.open())
                answer.rows = store.rows(uuid);
            if (!answer.rows)
                answer.error = store.error();
            return answer;
        },
        [this, run](RowsAnswer answer) {
            --pending_;
            setEnabled(true);
            // The dialog stays open, so the user can pick again or retry.
            if (!answer.rows) {
                lb_store_status->setText(answer.error);
                return;
            }
            // The checkbox is read when the rows arrive; the dialog was disabled meanwhile, so it
            // still holds the state it had at Open.
            choice_ = LabStoreChoice{run, std::move(*answer.rows), cb_append_curve->isChecked()};
            // The base class's accept closes the dialog; this class's override would start another
            // read.
            QDialog::accept();
        });
}

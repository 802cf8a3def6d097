// A second process for the run journal tests.
//   run_journal_helper append PATH   begins a run and appends points until it is killed; after
//                                    each append_point returns it prints "appended <n>"
//   run_journal_helper lock PATH     holds an exclusive lock on the database until killed;
//                                    prints "locked" once it has it
#include "bench/run_journal.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <thread>

// The cells of point n; the test computes the same.
QStringList helper_cells(qint64 n)
{
    return {QString::number(n), QStringLiteral("1.000E-3"), QStringLiteral("a,b"), QStringLiteral("say \"%1\"").arg(n),
            QStringLiteral("\u00b5A \u00b0C"), QString()};
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    if (mode == QLatin1String("append")) {
        RunJournal journal(path);
        if (!journal.is_open()) {
            std::fprintf(stderr, "%s\n", qPrintable(journal.error()));
            return 1;
        }
        const qint64 run = journal.begin_run(QStringLiteral("source=0"), {QStringLiteral("PX1001")},
                                             {QStringLiteral("Sweep"), QStringLiteral("x")});
        std::printf("run %lld\n", static_cast<long long>(run));
        std::fflush(stdout);
        for (qint64 n = 1;; ++n) {
            if (!journal.append_point(run, helper_cells(n))) {
                std::fprintf(stderr, "%s\n", qPrintable(journal.error()));
                return 1;
            }
            std::printf("appended %lld\n", static_cast<long long>(n));
            std::fflush(stdout);
        }
    }
    if (mode == QLatin1String("lock")) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        db.setDatabaseName(path);
        QSqlQuery q(db.open() ? db : QSqlDatabase());
        if (!q.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE")) || !q.exec(QStringLiteral("BEGIN EXCLUSIVE")) ||
            !q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS lock_holder(x)"))) {
            std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
            return 1;
        }
        std::printf("locked\n");
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 2;
}

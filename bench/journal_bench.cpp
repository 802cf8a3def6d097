// Host time of one RunJournal::append_point, the call the window makes for every accepted
// sweep point. A row of five meters' cells (24 cells, as a sweep writes them) is appended
// 5000 times to a fresh journal in a temporary folder. For comparison the same rows are
// inserted with a full sync of the disk per commit (synchronous=FULL), the simple alternative
// to the background checkpoint. The last output line is
//   us_per_append=<mean microseconds per append_point>
#include "bench/run_journal.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int point_count = 5000;
constexpr int full_sync_count = 300; // each costs a disk sync; fewer keep the run short

QStringList row_cells(int n)
{
    QStringList cells = {"1", QString::asprintf("%.3E", 1e-3 * (1 + n)), "87.3", "1.452E-3"};
    for (int meter = 0; meter < 5; ++meter)
        cells << "12.0000" << "1.234E-3" << "11.9990" << "9.870E-4";
    return cells;
}

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    double mean = 0;
    double worst = 0;
    std::vector<double> times;
    times.reserve(point_count);
    {
        RunJournal journal(dir.filePath("journal.sqlite"));
        if (!journal.is_open()) {
            std::fprintf(stderr, "%s\n", qPrintable(journal.error()));
            return 1;
        }
        const qint64 run = journal.begin_run("sweep source=0", {"PX1", "PX2", "PX3", "PX4", "PX5"}, row_cells(0));
        std::vector<QStringList> rows;
        for (int n = 0; n < point_count; ++n)
            rows.push_back(row_cells(n));
        for (int n = 0; n < point_count; ++n) {
            const auto start = Clock::now();
            if (!journal.append_point(run, rows[size_t(n)])) {
                std::fprintf(stderr, "%s\n", qPrintable(journal.error()));
                return 1;
            }
            times.push_back(micros(Clock::now() - start));
        }
        for (double t : times)
            mean += t;
        mean /= point_count;
        std::sort(times.begin(), times.end());
        worst = times.back();
        std::printf("appends=%d median_us=%.1f p99_us=%.1f max_us=%.1f\n", point_count, times[times.size() / 2],
                    times[times.size() * 99 / 100], worst);
    }

    // The alternative: a full sync per commit on the calling thread.
    double full_mean = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "full_sync");
        db.setDatabaseName(dir.filePath("full.sqlite"));
        if (db.open()) {
            QSqlQuery q(db);
            q.exec("PRAGMA journal_mode=WAL");
            q.exec("PRAGMA synchronous=FULL");
            q.exec("CREATE TABLE points(run INTEGER, seq INTEGER, cells TEXT, PRIMARY KEY(run, seq)) WITHOUT ROWID");
            q.prepare("INSERT INTO points VALUES(1, ?, ?)");
            const auto start = Clock::now();
            for (int n = 0; n < full_sync_count; ++n) {
                q.bindValue(0, n);
                q.bindValue(1, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(row_cells(n)))
                                                     .toJson(QJsonDocument::Compact)));
                q.exec();
            }
            full_mean = micros(Clock::now() - start) / full_sync_count;
            q.finish();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("full_sync");
    std::printf("us_per_append_full_sync=%.1f (a disk sync per commit, for comparison)\n", full_mean);
    std::printf("us_per_append=%.1f\n", mean);
    return 0;
}

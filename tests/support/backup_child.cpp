// The program's backup and restore, run in a loop until killed, for the
// crash test. Prints a line only after each step is complete.
// Usage (in the folder holding qian.mdb):
//   backup_child backup FIRST_KEY FIRST_DAY   a change each "day" from FIRST_DAY (ISO), each starting that day's backup
//   backup_child restore A B        restores A and B in turn

#include "store/document/StoreFeatures.h"
#include "support/StoreActions.h"

#include "store/sqlite/BackupKeeper.h"
#include "store/backup/LedgerRestore.h"
#include "store/grid/ListQuery.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    installStoreFeatures();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    try {
        StoreConnection con1;
        ListQuery qry1(QStringLiteral("qry1"), con1);
        if (arguments.value(1) == QLatin1String("backup")) {
            QDateTime day(QDate::fromString(arguments.value(3), Qt::ISODate), QTime(9, 0));
            BackupKeeper::setClock([&day] { return day; });
            BackupKeeper::setNotifier([](const QString &text) {
                std::fprintf(stderr, "%s\n", qPrintable(text));
                std::exit(3);
            });
            std::printf("ready\n");
            std::fflush(stdout);
            for (qint64 key = arguments.value(2).toLongLong();; ++key) {
                day = day.addDays(1);
                insertEntry(qry1, {QStringLiteral("crash-%1").arg(key)});
                const qint64 id = con1.firstValue(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
                std::printf("%lld %lld\n", static_cast<long long>(id), static_cast<long long>(key));
                std::fflush(stdout);
                while (BackupKeeper::isRunning(con1))
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        }
        if (arguments.value(1) == QLatin1String("restore")) {
            std::printf("ready\n");
            std::fflush(stdout);
            for (int turn = 0;; ++turn) {
                LedgerRestore::restore(con1, arguments.value(2 + turn % 2));
                const qint64 records = con1.firstValue(QStringLiteral("SELECT count(*) FROM qian")).toLongLong();
                std::printf("restored %lld\n", static_cast<long long>(records));
                std::fflush(stdout);
            }
        }
    } catch (const StoreError &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 2;
    }
    return 1;
}

// A second copy of the program's store side: adds records one by one through
// the program's own connection and list query, and prints "<id> <key>" on a
// line of its own only after each insert has returned. Without a count it
// goes on until it is killed.
// Usage: crash_child FIRST_KEY [COUNT]   (in the folder holding qian.mdb)

#include "store/document/StoreFeatures.h"
#include "support/StoreActions.h"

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
    const qint64 first = arguments.value(1).toLongLong();
    const qint64 count = arguments.value(2).toLongLong();

    try {
        StoreConnection con1;
        ListQuery qry1(QStringLiteral("qry1"), con1);
        // A long note spreads the records over many pages, so kills also land in page splits.
        const QString note = QStringLiteral("备注").repeated(60);
        for (qint64 key = first; count == 0 || key < first + count; ++key) {
            insertEntry(qry1, {QStringLiteral("crash-%1").arg(key), QStringLiteral("1"), double(key % 1000) + 0.25,
                               QStringLiteral("2009-07-11"), QStringLiteral("食品费用"), note});
            const qint64 id = con1.firstValue(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
            std::printf("%lld %lld\n", static_cast<long long>(id), static_cast<long long>(key));
            std::fflush(stdout);
        }
    } catch (const StoreError &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 2;
    }
    return 0;
}

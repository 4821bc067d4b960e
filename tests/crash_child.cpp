// A second copy of the program's store side: adds records one by one through
// the program's own connection and list query, and prints "<id> <key>" on a
// line of its own only after each insert has returned. Without a count it
// goes on until it is killed.
// Usage: crash_child FIRST_KEY [COUNT]   (in the folder holding qian.mdb)

#include "store/ListQuery.h"
#include "store/Statements.h"
#include "store/StoreConnection.h"
#include "store/StoreError.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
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
            qry1.close();
            qry1.clearText();
            qry1.addLine(Statements::InsertExpenseLine1);
            qry1.addLine(Statements::InsertExpenseLine2);
            qry1.addLine(Statements::InsertExpenseLine3);
            qry1.setParameter(QStringLiteral("LX"), QStringLiteral("crash-%1").arg(key));
            qry1.setParameter(QStringLiteral("SL"), QStringLiteral("1"));
            qry1.setParameter(QStringLiteral("JG"), double(key % 1000) + 0.25);
            qry1.setParameter(QStringLiteral("SJ"), QStringLiteral("2009-07-11"));
            qry1.setParameter(QStringLiteral("LB"), QStringLiteral("食品费用"));
            qry1.setParameter(QStringLiteral("BZ"), note);
            qry1.execute();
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

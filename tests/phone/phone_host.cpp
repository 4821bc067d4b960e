// The program's side of the phone page's browser test: a ledger in the given
// file with a few records, the phone server on 127.0.0.1, and a line of
// commands on standard input (stop, start, records, quit), each answered by
// one line on standard output. The first line out is the pairing address.
#include "phone/PhoneApi.h"
#include "phone/PhoneServer.h"
#include "store/api/LedgerStore.h"
#include "store/document/LedgerDocument.h"

#include <QCoreApplication>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

// Ends the line and flushes at once, so a driver reading this process through a pipe gets each
// answer as soon as it is said rather than when the output buffer fills.
void say(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Builds a seed record; the amount text goes through Amount::fromDecimal and its result is
// dereferenced directly, so callers pass only decimal literals such as "6.8" or "4".
Record record(const QString &item, const QString &quantity, const char *amount, const QDate &day, const QString &category)
{
    Record made;
    made.item = item;
    made.quantity = quantity;
    made.amount = *Amount::fromDecimal(QString::fromLatin1(amount));
    made.day = day;
    made.category = category;
    return made;
}

// Opens its own store on the file, hearing no changes, and walks every record by id in pages of up
// to 1000. Each record becomes a compact JSON object of item, quantity, decimal amount and ISO
// date; category and note are left out.
QString records(const QString &file)
{
    QJsonArray all;
    const std::unique_ptr<LedgerStore> store = LedgerStore::open(Location::file(file), LedgerStore::Hearing::None);
    store->scan({}, Order::ById, 1000, [&](const QList<Record> &page) {
        for (const Record &each : page) {
            all.append(QJsonObject{{QStringLiteral("item"), each.item},
                                   {QStringLiteral("quantity"), each.quantity},
                                   {QStringLiteral("amount"), each.amount.decimal()},
                                   {QStringLiteral("date"), each.day.toString(Qt::ISODate)}});
        }
        return true;
    });
    return QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString file = QString::fromLocal8Bit(argv[1]);
    LedgerStore::create(Location::file(file));
    {
        // The braces end the seeding store before the document opens the same file. The four
        // records, three 红苹果 at 6.8 and one 苹果汁 at 4, are all dated three days back.
        const std::unique_ptr<LedgerStore> store = LedgerStore::open(Location::file(file));
        const QDate before = QDate::currentDate().addDays(-3);
        store->write([&](WriteTx &tx) {
            for (int i = 0; i < 3; ++i)
                tx.add(record(QStringLiteral("红苹果"), QStringLiteral("1斤"), "6.8", before, QStringLiteral("食品费用")));
            tx.add(record(QStringLiteral("苹果汁"), QStringLiteral("1瓶"), "4", before, QStringLiteral("食品费用")));
        });
    }
    LedgerDocument ledger(Location::file(file));
    PhoneApi api(ledger);
    api.setOfferedCategories({QStringLiteral("食品费用"), QStringLiteral("交通费用")});
    api.start();
    PhoneServer server(api);
    // Port 0 lets the system choose a free port. It is kept below, so a later start command binds
    // the same one and the pairing address printed first still reaches it.
    if (!server.start(QHostAddress::LocalHost, 0))
        return 3;
    const quint16 port = quint16(server.url().port());
    api.newPairingCode();
    say(server.pairingUrl().toString());

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[256] = {};
        // End of input or a read error quits, so closing the pipe ends the host.
        if (!std::fgets(line, sizeof line, stdin)) {
            app.quit();
            return;
        }
        const QString command = QString::fromUtf8(line).trimmed();
        if (command == QLatin1String("stop")) {
            server.stop();
            say(QStringLiteral("stopped"));
        } else if (command == QLatin1String("start")) {
            say(server.start(QHostAddress::LocalHost, port) ? QStringLiteral("started") : QStringLiteral("failed"));
        } else if (command == QLatin1String("records")) {
            say(records(file));
        } else {
            // Any other line, quit or an empty one included, ends the event loop.
            app.quit();
        }
    });
    return app.exec();
}

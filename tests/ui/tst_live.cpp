// A family ledger that is live and survives its server going away: another
// member's change reaches the grid, saves made while the server is away wait in
// this member's outbox and land once when it is back, also after a restart.
#include "support/TcpRelay.h"
#include "support/TestServer.h"
#include "store/api/LedgerStore.h"
#include "store/document/LedgerDocument.h"
#include "store/grid/ListQuery.h"
#include "store/outbox/Outbox.h"
#include "store/sqlite/Statements.h"
#include "ui/common/AwayLine.h"
#include "ui/quickentry/QuickEntryWindow.h"
#include "ui_QuickEntryWindow.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <memory>

class LiveTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup() { TestServer::dropFreshLedgers(); }
    void anotherMembersChangeReachesTheGrid_data();
    void anotherMembersChangeReachesTheGrid();
    void savesWhileTheServerIsAwayLandOnce_data();
    void savesWhileTheServerIsAwayLandOnce();
    void workCompletesThroughAFarServer();
    void quickEntryListsWaitingSavesAsUnsent();
    void twoMembersSavingAtOnceBothKeepEverything();
};

namespace {

Record rec(const QString &item, const char *amount, const QDate &day)
{
    Record r;
    r.item = item;
    r.quantity = QStringLiteral("1");
    r.amount = *Amount::fromDecimal(QString::fromLatin1(amount));
    r.day = day;
    r.category = QStringLiteral("食品费用");
    return r;
}

// The items the list shows, top to bottom.
QStringList shownItems(const QAbstractItemModel *model)
{
    QStringList items;
    for (int row = 0; row < model->rowCount(); ++row)
        items.append(model->index(row, 1).data().toString());
    return items;
}

QList<Record> everything(LedgerStore &store)
{
    QList<Record> records;
    store.scan({}, Order::ById, 100, [&](const QList<Record> &page) {
        records += page;
        return true;
    });
    return records;
}

const QDate Day(2026, 5, 6);

} // namespace

void LiveTest::anotherMembersChangeReachesTheGrid_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("added") << QStringLiteral("add") << QStringList{"a", "b", "c", "新"};
    QTest::newRow("changed") << QStringLiteral("change") << QStringList{"a", "b改", "c"};
    QTest::newRow("removed above the current row") << QStringLiteral("remove") << QStringList{"b", "c"};
    QTest::newRow("a day the list does not show") << QStringLiteral("elsewhere") << QStringList{"a", "b", "c"};
}

void LiveTest::anotherMembersChangeReachesTheGrid()
{
    QFETCH(QString, change);
    QFETCH(QStringList, shown);
    LEDGERINE_SERVER_OR_END(url);
    const Location location = Location::parse(url);
    LedgerStore::create(location);
    auto theirs = LedgerStore::open(location, LedgerStore::Hearing::None);
    QList<qint64> ids;
    theirs->write([&](WriteTx &tx) {
        for (const char *item : {"a", "b", "c"})
            ids.append(tx.add(rec(QString::fromUtf8(item), "1", Day)));
    });

    LedgerDocument mine(location);
    ListQuery list(QStringLiteral("qry1"), mine);
    QSignalSpy opened(&list, &ListQuery::opened);
    list.open(Filter::days(Day, Day));
    QTRY_COMPARE(opened.size(), 1);
    QCOMPARE(shownItems(list.model()), (QStringList{"a", "b", "c"}));
    list.setCurrentRow(1);   // "b"
    QSignalSpy reset(list.model(), &QAbstractItemModel::modelReset);

    theirs->write([&](WriteTx &tx) {
        if (change == QLatin1String("add")) {
            tx.add(rec(QStringLiteral("新"), "2", Day));
        } else if (change == QLatin1String("change")) {
            Record b = rec(QStringLiteral("b改"), "9", Day);
            b.id = ids[1];
            tx.change(b);
        } else if (change == QLatin1String("remove")) {
            tx.remove(ids[0]);
        } else {
            tx.add(rec(QStringLiteral("别的日子"), "2", Day.addDays(1)));
        }
    });
    // Heard from the server's notice, within a second; the list is never emptied and refilled.
    QTRY_COMPARE_WITH_TIMEOUT(shownItems(list.model()), shown, 1000);
    QCOMPARE(reset.size(), 0);
    // The current row is the record it was wherever the rows above it went.
    QCOMPARE(list.currentListedId(), ids[1]);
    QCOMPARE(list.fieldByName(QStringLiteral("消费类型")), change == QLatin1String("change") ? QStringLiteral("b改")
                                                                                                : QStringLiteral("b"));
}

void LiveTest::savesWhileTheServerIsAwayLandOnce_data()
{
    QTest::addColumn<bool>("restart");
    QTest::addColumn<bool>("alreadyReceived");
    QTest::newRow("sent when the server is back") << false << false;
    QTest::newRow("sent by the next run of the program") << true << false;
    // The send landed but its answer was lost: the next send adds nothing.
    QTest::newRow("sent again after a lost answer") << true << true;
}

void LiveTest::savesWhileTheServerIsAwayLandOnce()
{
    QFETCH(bool, restart);
    QFETCH(bool, alreadyReceived);
    LEDGERINE_SERVER_OR_END(url);
    LedgerStore::create(Location::parse(url));
    const QUrl server(url);
    TcpRelay relay(server.host(), quint16(server.port()));
    const Location location = Location::parse(TcpRelay::through(url, relay.port()));
    QFile::remove(Outbox::pathFor(location));

    auto document = std::make_unique<LedgerDocument>(location);
    QSignalSpy back(document.get(), &LedgerDocument::connectionBack);
    const qint64 before = document->save(rec(QStringLiteral("在线"), "1", Day)).id;
    QVERIFY(before > 0);

    AwayLine awayLine(*document);   // as each reading window holds one
    QVERIFY(awayLine.isHidden());
    relay.down();
    QTRY_VERIFY(document->serverAway());
    for (const char *item : {"甲", "乙"}) {
        const LedgerDocument::Saved saved = document->save(rec(QString::fromUtf8(item), "2.5", Day));
        QVERIFY(saved.unsent);
        QCOMPARE(saved.id, 0);
    }
    // One the server would refuse never waits there, holding every later save back.
    QVERIFY_THROWS_EXCEPTION(StoreError, document->save(rec(QStringLiteral("坏") + QChar(0), "1", Day)));
    QCOMPARE(document->unsentCount(), 2);
    QCOMPARE(document->unsentOn(Day).size(), 2);
    QCOMPARE(document->unsentOn(Day).first().item, QStringLiteral("甲"));
    // A change of a record already there needs the server, and says so.
    ListQuery query(QStringLiteral("qry1"), *document);
    query.setText(Statements::DeleteExpense);
    query.setParameter(Param::Id, before);
    try {
        query.execute();
        QFAIL("a delete with the server away should fail");
    } catch (const StoreError &failure) {
        QVERIFY2(failure.message().contains(QStringLiteral("连不上")), qPrintable(failure.message() + failure.detail()));
    }

    if (restart) {
        document.reset();   // the program closed with the saves unsent
        if (alreadyReceived) {
            // The first of them reached the server before the answer was lost.
            const Outbox::Entry first = Outbox(location).pending().first();
            LedgerStore::open(Location::parse(url), LedgerStore::Hearing::None)->write([&](WriteTx &tx) {
                tx.addOnce(first.saveId, first.record);
            });
        }
        relay.up();
        document = std::make_unique<LedgerDocument>(location);   // sends on start
    } else {
        // Said once the server has been away for more than a moment.
        QTRY_VERIFY_WITH_TIMEOUT(!awayLine.isHidden(), 10000);
        QVERIFY(document->awaySaid());
        relay.up();
        QTRY_VERIFY_WITH_TIMEOUT(!back.isEmpty(), 10000);
        QVERIFY(awayLine.isHidden());
    }
    QTRY_COMPARE_WITH_TIMEOUT(document->unsentCount(), 0, 10000);
    QCOMPARE(Outbox(location).count(), 0);
    // Each once, in the order saved, and the next save goes straight through.
    const qint64 after = document->save(rec(QStringLiteral("再次在线"), "1", Day)).id;
    QVERIFY(after > 0);
    QStringList items;
    auto reader = LedgerStore::open(Location::parse(url), LedgerStore::Hearing::None);
    for (const Record &record : everything(*reader))
        items.append(record.item);
    QCOMPARE(items, (QStringList{"在线", "甲", "乙", "再次在线"}));
    QCOMPARE(reader->totals({}).sum.decimal(), QStringLiteral("7.00"));
}

void LiveTest::workCompletesThroughAFarServer()
{
    // The server 200 ms away each way: saving and listing finish (how long the window waits is measured by the bench).
    LEDGERINE_SERVER_OR_END(url);
    LedgerStore::create(Location::parse(url));
    const QUrl server(url);
    TcpRelay relay(server.host(), quint16(server.port()), 200);
    LedgerDocument far(Location::parse(TcpRelay::through(url, relay.port())));
    const LedgerDocument::Saved saved = far.save(rec(QStringLiteral("远"), "3", Day));
    QVERIFY(saved.id > 0);
    ListQuery list(QStringLiteral("qry1"), far);
    QSignalSpy opened(&list, &ListQuery::opened);
    list.open(Filter::days(Day, Day));
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 10000);
    QCOMPARE(shownItems(list.model()), QStringList{QStringLiteral("远")});
}

void LiveTest::quickEntryListsWaitingSavesAsUnsent()
{
    LEDGERINE_SERVER_OR_END(url);
    LedgerStore::create(Location::parse(url));
    const QUrl server(url);
    TcpRelay relay(server.host(), quint16(server.port()));
    const Location location = Location::parse(TcpRelay::through(url, relay.port()));
    QFile::remove(Outbox::pathFor(location));
    LedgerDocument ledger(location);
    QuickEntryWindow window(ledger);
    window.show();
    window.ui->dateEdit->setDate(Day);
    const auto column = [&](int at) {
        QStringList texts;
        for (int row = 0; row < window.ui->dayList->rowCount(); ++row)
            texts.append(window.ui->dayList->item(row, at)->text());
        return texts;
    };
    const auto saveTyped = [&](const QString &item) {
        window.ui->itemEdit->setText(item);
        window.ui->quantityEdit->setText(QStringLiteral("1"));
        window.ui->amountEdit->setText(QStringLiteral("4"));
        QTest::keyClick(window.ui->amountEdit, Qt::Key_Return);
    };
    saveTyped(QStringLiteral("早饭"));
    QTRY_COMPARE(column(1), QStringList{QStringLiteral("早饭")});

    relay.down();
    QTRY_VERIFY(ledger.serverAway());
    saveTyped(QStringLiteral("午饭"));
    // The day as last read, with the waiting save first and marked.
    QTRY_COMPARE(column(1), (QStringList{QStringLiteral("午饭"), QStringLiteral("早饭")}));
    QCOMPARE(column(0).first(), QStringLiteral("未发送"));
    QVERIFY(window.ui->dayTotalLabel->text().contains(QStringLiteral("8.00")));

    relay.up();
    QTRY_VERIFY_WITH_TIMEOUT(!column(0).contains(QStringLiteral("未发送")) && column(1).size() == 2, 10000);
    bool numbered = false;
    column(0).first().toLongLong(&numbered);
    QVERIFY(numbered);
}


void LiveTest::twoMembersSavingAtOnceBothKeepEverything()
{
    LEDGERINE_SERVER_OR_END(url);
    const Location location = Location::parse(url);
    LedgerStore::create(location);
    constexpr int EachSaves = 10000;
    // Each member's program saves its records one committed save at a time, as
    // quick entry does, on a connection of its own, both at the same moment.
    QList<qint64> ids[2];
    std::unique_ptr<QThread> members[2];
    for (int member = 0; member < 2; ++member) {
        members[member].reset(QThread::create([&location, &ids, member] {
            const auto store = LedgerStore::open(location, LedgerStore::Hearing::None);
            for (int n = 0; n < EachSaves; ++n) {
                Record record = rec(QStringLiteral("成员%1").arg(member), "0.01", Day);
                // 0.01 to 1.00; the second member's a tenth of a cent more, so the sum tells whose record went missing.
                record.amount = Amount::fromUnits(100 * (n % 100 + 1) + member * 10);
                const QString saveId = QStringLiteral("m%1-%2").arg(member).arg(n);
                store->write([&](WriteTx &tx) { ids[member].append(tx.addOnce(saveId, record)); });
            }
        }));
        members[member]->start();
    }
    for (const auto &member : members)
        QVERIFY(member->wait(300000));

    QCOMPARE(ids[0].size(), EachSaves);
    QCOMPARE(ids[1].size(), EachSaves);
    QSet<qint64> distinct(ids[0].cbegin(), ids[0].cend());
    distinct.unite(QSet<qint64>(ids[1].cbegin(), ids[1].cend()));
    QCOMPARE(distinct.size(), 2 * EachSaves);
    // Each member's 10,000 amounts: 100 rounds of 0.01 … 1.00, the second member's each 0.001 more.
    const qint64 oneMember = 100 * 100 * (100 * 101 / 2);
    const Totals totals = LedgerStore::open(location, LedgerStore::Hearing::None)->totals({});
    QCOMPARE(totals.count, 2 * EachSaves);
    QCOMPARE(totals.sum.units(), 2 * oneMember + 10 * EachSaves);
}

QTEST_MAIN(LiveTest)
#include "tst_live.moc"

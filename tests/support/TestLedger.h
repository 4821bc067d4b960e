#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantMap>

class ListQuery;
struct sqlite3;

// A real ledger file in a temporary folder, made the current folder for the
// test's life, read and written independently of the program's store code.
class TestLedger
{
public:
    enum Make { Empty, NoFile };
    explicit TestLedger(Make make = Empty);
    ~TestLedger();

    QString folder() const { return m_dir.path(); }
    QString file() const;

    qint64 add(const QString &item, const QString &quantity, double amount, const QString &day,
               const QString &category, const QString &note);
    // Runs SQL on its own connection; returns the rows, each field as stored.
    QList<QVariantList> query(const QString &sql);
    void exec(const QString &sql);
    int count();
    QList<qint64> ids(const QString &where = QString());
    // Lets go of its connection: the next use opens the file now at the path (after a restore or a swap).
    void reopen();

private:
    sqlite3 *handle();

    QTemporaryDir m_dir;
    QString m_previousFolder;
    sqlite3 *m_db = nullptr;
};

// Records every box instead of showing it and answers questions with `answer`.
struct RecordedBox {
    int box;   // Box
    QString text;
    QString caption;
};
class BoxRecorder
{
public:
    BoxRecorder();
    ~BoxRecorder();
    QList<RecordedBox> boxes;
    int answer;   // QMessageBox::StandardButton for confirmations
    QStringList texts() const;
};

// Every window of the program, created as at start-up and freed at the end of the scope.
// With LEDGERINE_TEST_ENGINE=server (a suite's server run) they open the same
// ledger moved to a fresh database of the test cluster.
struct ProgramWindows {
    ProgramWindows();
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows &) = delete;
    ProgramWindows &operator=(const ProgramWindows &) = delete;
};

// An import of records 2-4 just made, then the ledger changed under it:
// "restore" (`before`, a copy taken before the import, put back through the
// backup window) or "replace" (that copy swapped in by another program), each
// followed by three records typed by hand on `day` that take 编号 2-4 again;
// or "edit" (3 edited, 4 deleted).
void changeLedgerAfterImport(TestLedger &ledger, const QString &situation, const QString &before, const QString &day);
// 撤销上次导入 answered yes: the ledger keeps `idsAfter` and the last box says
// `said`; after an edit a question came first, otherwise one refusal, and the
// records typed by hand stay.
void undoImportAndCheck(TestLedger &ledger, BoxRecorder &boxes, const QString &situation,
                        const QList<qint64> &idsAfter, const QString &said);

// The six values of an insert or update, under the catalogue's parameter names.
QVariantMap expenseValues(const QVariant &item, const QVariant &quantity, const QVariant &amount,
                          const QVariant &day, const QVariant &category, const QVariant &note);

// The suite runs on the server engine.
bool onServerEngine();
// Until the grid's rows have landed (at once on a file ledger).
void waitForGrid();

// The 编号 of every row of a list, read to its end as scrolling would. Lists
// come in the store's own order, so most checks compare them sorted.
enum class IdOrder { Sorted, AsListed };
QList<qint64> listedIds(const ListQuery &query, IdOrder order = IdOrder::Sorted);
// The same for the main grid's list.
QList<qint64> gridIds();

// The question of the modify ("修改") and delete ("删除") dialogs about the typed identifier.
QString changeQuestion(const QString &verb, const QString &typed);

// A record as the user types it into the add (Form2) or modify (Form3) dialog.
struct TypedRecord {
    QString item;
    QString quantity;
    QString amount;
    QDate day;
    QString category;
    QString note;
};

// Types it into the dialog's six record boxes; ui is a Ui::TForm2 or Ui::TForm3.
template <typename DialogUi>
void typeRecord(DialogUi &ui, const TypedRecord &record)
{
    ui.edt1->setText(record.item);
    ui.edt2->setText(record.quantity);
    ui.edt3->setText(record.amount);
    ui.DateTimePicker1->setDate(record.day);
    ui.cbb1->setEditText(record.category);
    ui.cbb2->setEditText(record.note);
}

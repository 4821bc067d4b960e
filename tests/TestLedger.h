#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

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
struct ProgramWindows {
    ProgramWindows();
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows &) = delete;
    ProgramWindows &operator=(const ProgramWindows &) = delete;
};

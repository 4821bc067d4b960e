#pragma once

#include "store/document/LedgerDocument.h"
#include "store/api/StoreError.h"
#include "store/quickentry/ItemSuggestions.h"
#include "store/quickentry/QuickEntryStore.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QList>
#include <QPointer>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

namespace Ui { class QuickEntryWindow; }
class BudgetLine;
class DueLine;
class QLabel;
class QStringListModel;

// Today's expenses from the keyboard: type an item (the ledger's own items are
// offered, most used first), Enter, next. The chosen day's records stay in view.
class QuickEntryWindow : public QDialog
{
    Q_OBJECT

public:
    QuickEntryWindow(LedgerDocument &ledger, QWidget *parent = nullptr);
    ~QuickEntryWindow() override;

    Ui::QuickEntryWindow *ui;
    BudgetLine *budgetLine;   // the saved category's budget
    DueLine *dueLine;         // recurring expenses due, with a key to record them

    // Reads the ledger's items, categories and notes again, off the GUI thread;
    // the first showing does so, and the window follows the ledger's changes after that.
    void loadSuggestions();
    bool suggestionsLoaded() const { return m_loaded; }
    // Handlers.
    void saveRecord();
    void undoLast();
    void restoreUndone();
    void moveDay(int days);
    void refreshDay();

signals:
    // A read of the suggestions has been taken in (the whole list or what a change touched).
    void suggestionsRead();
    // The chosen day's list and total are shown (on a server ledger they arrive after the asking).
    void dayShown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Saved {
        qint64 id = 0;
        QVariantMap values;                      // as bound to the insert
        std::optional<ItemSuggestion> before;    // the item's suggestion before this record
        QString description;
    };
    struct Outcome {
        SuggestionRead read;
        std::optional<StoreError> failure;   // whole, so its kind still chooses the words
    };

    bool acceptCompletion();
    void fillFromItem(const QString &item);
    void offerMatches(const QString &typed);
    void clearMessages();
    bool fieldsEmpty() const;
    qint64 add(const QVariantMap &values);
    void follow(const LedgerChange &change);
    void readNext();
    void takeRead();
    void showDay(const QuickEntryStore::Day &day);
    static QString describe(const QVariantMap &values);

    ItemSuggestionIndex m_index;
    QStringListModel *m_itemModel;
    QList<Saved> m_saved;
    std::optional<Saved> m_undone;   // the record 恢复 can put back, once
    QString m_filledFor;             // the item whose latest record last filled the fields
    QPointer<QObject> m_composing;   // the field an input method is composing in
    bool m_loaded = false;
    bool m_wanted = false;           // shown once: the suggestions are kept up to date from then on
    bool m_wholeWanted = false;
    LedgerChange m_unread;           // changes not read yet
    QFutureWatcher<Outcome> m_reading;
    QFutureWatcher<QuickEntryStore::Day> m_dayReading;   // a server ledger's day, read off this thread
    QuickEntryStore::Day m_serverDay;   // the day as the server last gave it: kept while the server is away
    std::shared_ptr<std::atomic<bool>> m_stop;
    LedgerDocument &m_ledger;
};

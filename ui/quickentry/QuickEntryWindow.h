#pragma once

#include "store/document/LedgerDocument.h"

#include <QHash>
#include <QList>
#include <QVariantMap>
#include <QWidget>

#include <optional>

namespace Ui { class QuickEntryWindow; }
class BudgetLine;
class DueLine;
class QLabel;
class QStringListModel;

// Today's expenses from the keyboard: type an item (the ledger's own items are
// offered, most used first), Enter, next. The chosen day's records stay in view.
class QuickEntryWindow : public QWidget
{
    Q_OBJECT

public:
    QuickEntryWindow(LedgerDocument &ledger, QWidget *parent = nullptr);
    ~QuickEntryWindow() override;

    Ui::QuickEntryWindow *ui;
    BudgetLine *budgetLine;   // the saved category's budget
    DueLine *dueLine;         // recurring expenses due, with a key to record them

    // Reads the ledger's items, categories and notes once; the window keeps them up to date after that.
    void loadSuggestions();
    // Handlers.
    void saveRecord();
    void undoLast();
    void moveDay(int days);
    void refreshDay();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Suggestion {
        qint64 uses = 0;
        QString quantity;
        double amount = 0;
        QString category;
    };
    struct Saved {
        qint64 id = 0;
        QVariantMap values;                 // as bound to the insert
        std::optional<Suggestion> before;   // the item's suggestion before this record
        QString description;
    };

    bool acceptCompletion();
    void fillFromItem(const QString &item);
    void offerItems();
    void clearMessages();
    static QString describe(const QVariantMap &values);

    QHash<QString, Suggestion> m_items;
    QStringListModel *m_itemModel;
    QList<Saved> m_saved;
    QString m_filledFor;   // the item whose latest record last filled the fields
    bool m_loaded = false;
    LedgerDocument &m_ledger;
};

extern QuickEntryWindow *quickEntryWindow;

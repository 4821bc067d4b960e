#pragma once

#include <QDate>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>

// One item the quick entry window offers: how often the ledger holds it, and
// its latest record, which fills the other fields when the item is chosen.
struct ItemSuggestion {
    QString item;
    qint64 uses = 0;   // 0: no record of the item is left
    qint64 latestId = 0;
    QDate latestDay;
    QString quantity;
    double amount = 0;
    QString category;

    // The item with no record left, which takes it out of the offered ones.
    static ItemSuggestion gone(const QString &item)
    {
        ItemSuggestion none;
        none.item = item;
        return none;
    }
};

// Every item of the ledger, most used first (ties by name), found anywhere in
// its name and in any case. Kept in memory: a keystroke asks nothing of the
// store, and one changed item moves into place without sorting the rest.
class ItemSuggestionIndex
{
public:
    ItemSuggestionIndex() = default;
    explicit ItemSuggestionIndex(const QList<ItemSuggestion> &items);

    qsizetype size() const { return m_order.size(); }
    const ItemSuggestion *find(const QString &item) const;
    // Puts the item's new figures in place; uses 0 takes it out.
    void update(const ItemSuggestion &suggestion);
    // The items whose name holds `typed`, most used first, at most `limit` of them.
    QStringList matching(const QString &typed, qsizetype limit) const;
    // The items whose latest record lies on one of the days.
    QStringList latestOn(const QSet<QDate> &days) const;

private:
    static bool before(const ItemSuggestion &a, const ItemSuggestion &b);
    qsizetype position(const ItemSuggestion &suggestion) const;
    void remove(const ItemSuggestion &suggestion);

    QHash<QString, ItemSuggestion> m_items;
    QList<QString> m_order;    // most used first
    QList<QString> m_folded;   // m_order's names case-folded, for matching
    QMultiHash<QDate, QString> m_byLatestDay;
};

// What one read for the window found.
struct SuggestionRead {
    bool whole = false;           // every item was read: the index replaces the one held
    ItemSuggestionIndex index;    // whole
    QList<ItemSuggestion> items;  // otherwise: the items asked about, uses 0 for those gone
    QStringList categories;       // most used first when whole
    QStringList notes;
};

// The reads run on a connection of their own, so a worker thread can make
// them while the window stays free; each slice is short, so a save waits little.
namespace SuggestionReader {
// Every item, and the 200 most used categories and notes; `stop` set ends the
// read between two slices (what was read is then of no use). Throws StoreError.
SuggestionRead readAll(const QString &fileName, const std::atomic<bool> *stop = nullptr);
// The items, categories and notes of the records on the days, and the listed
// items again (whose latest record was on one of them). Throws StoreError.
SuggestionRead readTouched(const QString &fileName, const QSet<QDate> &days, const QStringList &items);
} // namespace SuggestionReader

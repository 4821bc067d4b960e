/*
 * Keeps the quick entry window's items in memory and reads them from a SQLite ledger file.
 * ItemSuggestionIndex files each item once in a hash, with two parallel name lists (plain and
 * case-folded) kept in before() order and a multi-hash from latest day to name. update() takes an
 * item out by its old figures and binary-searches its new slot, so no full sort is needed.
 * SuggestionReader::readAll builds a whole index, in slices along the file's indexes when they
 * exist; readTouched re-reads only what changed days hold, for the caller to pass to update().
 */
#include "store/quickentry/ItemSuggestions.h"

#include "ledger/ExpenseRecord.h"
#include "store/sqlite/Sqlite.h"
#include "store/quickentry/QuickEntryStatements.h"

#include <QStringView>

#include <algorithm>

ItemSuggestionIndex::ItemSuggestionIndex(const QList<ItemSuggestion> &items)
{
    // Sorted first, so a repeated name keeps its entry with the most uses; items with no uses left
    // are never filed.
    QList<ItemSuggestion> sorted = items;
    std::sort(sorted.begin(), sorted.end(), before);
    m_items.reserve(sorted.size());
    m_order.reserve(sorted.size());
    m_folded.reserve(sorted.size());
    for (const ItemSuggestion &suggestion : std::as_const(sorted)) {
        if (suggestion.uses <= 0 || m_items.contains(suggestion.item))
            continue;
        m_items.insert(suggestion.item, suggestion);
        m_order.append(suggestion.item);
        m_folded.append(suggestion.item.toCaseFolded());
        m_byLatestDay.insert(suggestion.latestDay, suggestion.item);
    }
}

// More uses first, then name ascending: tea(5), apple(3), bus(3). Names are unique in the index,
// so no two held items compare equal, which position() relies on.
bool ItemSuggestionIndex::before(const ItemSuggestion &a, const ItemSuggestion &b)
{
    return a.uses != b.uses ? a.uses > b.uses : a.item < b.item;
}

const ItemSuggestion *ItemSuggestionIndex::find(const QString &item) const
{
    const auto found = m_items.constFind(item);
    return found == m_items.cend() ? nullptr : &*found;
}

qsizetype ItemSuggestionIndex::position(const ItemSuggestion &suggestion) const
{
    // lower_bound needs m_order in before() order and reads each held name's figures from m_items.
    // It returns the item's own slot when held, else the slot where it belongs.
    const auto at = std::lower_bound(m_order.cbegin(), m_order.cend(), suggestion,
                                     [this](const QString &held, const ItemSuggestion &sought) {
                                         return before(m_items.value(held), sought);
                                     });
    return at - m_order.cbegin();
}

void ItemSuggestionIndex::remove(const ItemSuggestion &suggestion)
{
    const qsizetype at = position(suggestion);
    // The name check keeps an unfiled item from removing its neighbour; m_order and m_folded lose
    // the same index, so they stay parallel.
    if (at < m_order.size() && m_order.at(at) == suggestion.item) {
        m_order.remove(at);
        m_folded.remove(at);
    }
    m_byLatestDay.remove(suggestion.latestDay, suggestion.item);
    m_items.remove(suggestion.item);
}

void ItemSuggestionIndex::update(const ItemSuggestion &suggestion)
{
    if (suggestion.item.isEmpty())
        return;
    // The held figures are removed, not the new ones, because position() only finds the item where
    // its old uses placed it.
    if (const ItemSuggestion *held = find(suggestion.item))
        remove(*held);
    if (suggestion.uses <= 0)
        return;
    m_items.insert(suggestion.item, suggestion);
    // With tea(5), apple(3), bus(3), bus rising to 6 is removed from slot 2 and lands in slot 0,
    // since tea's 5 uses are fewer.
    const qsizetype at = position(suggestion);
    m_order.insert(at, suggestion.item);
    m_folded.insert(at, suggestion.item.toCaseFolded());
    m_byLatestDay.insert(suggestion.latestDay, suggestion.item);
}

QStringList ItemSuggestionIndex::matching(const QString &typed, qsizetype limit) const
{
    QStringList found;
    // Empty text matches nothing rather than every item.
    if (typed.isEmpty())
        return found;
    const QString sought = typed.toCaseFolded();
    // Walked in m_order's order, so the first `limit` hits are already the most used.
    for (qsizetype at = 0; at < m_folded.size() && found.size() < limit; ++at) {
        if (QStringView(m_folded.at(at)).contains(sought))
            found.append(m_order.at(at));
    }
    return found;
}

QStringList ItemSuggestionIndex::latestOn(const QSet<QDate> &days) const
{
    QStringList items;
    // Each item is filed under one day, so names never repeat; the order is the set's, unsorted.
    // Items read without a day are filed under a null QDate and never found here.
    for (const QDate &day : days)
        items.append(m_byLatestDay.values(day));
    return items;
}

namespace {

// A slice's last key, bound as the engine stored it: text that is no valid
// UTF-8 would come back as another text and start the next slice elsewhere.
QByteArray rawText(const Sqlite::Statement &statement, int column)
{
    return statement.utf8(column).toByteArray();
}

void bindAfter(Sqlite::Statement &statement, const QByteArray &after)
{
    // Reset before binding, so the statement runs again from the new key.
    statement.reset();
    statement.bindBytes(":after", after);
}

bool hasIndex(const Sqlite::File &file, const char *name)
{
    Sqlite::Statement statement(file.handle(), Statements::IndexExists, file.fileName());
    statement.bind(":name", QString::fromLatin1(name));
    return statement.next() && statement.integer(0) > 0;
}

ItemSuggestion itemFrom(const Sqlite::Statement &statement, const QString &item, int first)
{
    // Columns from `first` on: uses, latest 编号, quantity, amount, category, day; readAll passes 1
    // because its column 0 is the item.
    return {item,
            statement.integer(first),
            statement.integer(first + 1),
            dateFromLedgerText(statement.text(first + 5)),
            statement.text(first + 2),
            statement.real(first + 3),
            statement.text(first + 4)};
}

// Every distinct text of a column with its count, slice by slice along the
// column's index; the most used `limit`, ties by text.
QStringList mostUsed(const Sqlite::File &file, const QString &sliced, const QString &whole, bool indexed, int limit)
{
    QList<std::pair<qint64, QString>> counted;
    Sqlite::Statement statement(file.handle(), indexed ? sliced : whole, file.fileName());
    // Starting after the empty text also leaves out records without text.
    QByteArray after("");
    for (bool more = true; more;) {
        if (indexed)
            bindAfter(statement, after);
        int rows = 0;
        while (statement.next()) {
            counted.append({statement.integer(1), statement.text(0)});
            after = rawText(statement, 0);
            ++rows;
        }
        // An empty slice ends the walk; without the index one pass is all.
        more = indexed && rows > 0;
    }
    // Slices come in text order, so counts are ranked here, ties by text, then cut to `limit`.
    std::sort(counted.begin(), counted.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList texts;
    for (qsizetype at = 0; at < counted.size() && texts.size() < limit; ++at)
        texts.append(counted.at(at).second);
    return texts;
}

} // namespace

SuggestionRead SuggestionReader::readAll(const QString &fileName, const std::atomic<bool> *stop)
{
    Sqlite::File file(fileName, Sqlite::File::ReadOnly);
    QList<ItemSuggestion> items;
    if (hasIndex(file, "qian_item")) {
        Sqlite::Statement slice(file.handle(), Statements::QuickEntryItemsAfter, fileName);
        QByteArray after("");
        for (bool more = true; more;) {
            bindAfter(slice, after);
            int rows = 0;
            while (slice.next()) {
                items.append(itemFrom(slice, slice.text(0), 1));
                after = rawText(slice, 0);
                ++rows;
            }
            // `stop` is checked only between slices, so a slice under way finishes first.
            more = rows > 0 && !(stop && *stop);
        }
    } else {
        // A ledger made before the index: one read, as before.
        Sqlite::Statement all(file.handle(), Statements::QuickEntryItems, fileName);
        // This read has no 消费时间 column: latestDay stays null, and latestOn() cannot find these
        // items.
        while (all.next())
            items.append({all.text(0), all.integer(1), all.integer(2), QDate(), all.text(3), all.real(4), all.text(5)});
    }
    SuggestionRead read;
    // Set even when `stop` cut the read short; the index then holds only the slices read.
    read.whole = true;
    read.index = ItemSuggestionIndex(items);
    read.categories = mostUsed(file, Statements::QuickEntryCategoriesAfter, Statements::QuickEntryCategories,
                               hasIndex(file, "qian_category_day"), 200);
    read.notes = mostUsed(file, Statements::QuickEntryNotesAfter, Statements::QuickEntryNotes,
                          hasIndex(file, "qian_note"), 200);
    return read;
}

SuggestionRead SuggestionReader::readTouched(const QString &fileName, const QSet<QDate> &days,
                                             const QStringList &items)
{
    Sqlite::File file(fileName, Sqlite::File::ReadOnly);
    SuggestionRead read;
    QSet<QString> asked(items.cbegin(), items.cend());
    QSet<QString> categories, notes;
    Sqlite::Statement dayTexts(file.handle(), Statements::QuickEntryDayTexts, fileName);
    for (const QDate &day : days) {
        dayTexts.reset();
        dayTexts.bind(":date", ledgerDateText(day));
        while (dayTexts.next()) {
            asked.insert(dayTexts.text(0));
            categories.insert(dayTexts.text(1));
            notes.insert(dayTexts.text(2));
        }
    }
    Sqlite::Statement one(file.handle(), Statements::QuickEntryItem, fileName);
    for (const QString &item : std::as_const(asked)) {
        if (item.isEmpty())
            continue;
        one.reset();
        one.bind(":item", item);
        // No row means no record of the item is left; gone() gives uses 0, which update() turns
        // into removal.
        read.items.append(one.next() ? itemFrom(one, item, 0) : ItemSuggestion::gone(item));
    }
    // Empty texts are dropped; the lists come out in set order, unranked, unlike readAll's.
    categories.remove(QString());
    notes.remove(QString());
    read.categories = QStringList(categories.cbegin(), categories.cend());
    read.notes = QStringList(notes.cbegin(), notes.cend());
    return read;
}

#include "ui/quickentry/QuickEntryWindow.h"
#include "ui_QuickEntryWindow.h"
#include "ui/common/AwayLine.h"

#include "ui/budget/BudgetLine.h"
#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/common/Lists.h"
#include "ledger/Money.h"
#include "ledger/Period.h"
#include "ui/common/TypedValues.h"
#include "ledger/ExpenseRecord.h"
#include "store/sqlite/Statements.h"   // Param: the names of a record's values, as addRecord takes them
#include "store/api/StoreError.h"
#include "store/grid/RecordLists.h"
#include "store/quickentry/QuickEntryStore.h"
#include "ui/recurring/DueLine.h"
#include "store/sqlite/Workers.h"

#include <QAbstractItemView>
#include <QInputMethodEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <QCompleter>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSet>
#include <QStringListModel>

#include <algorithm>

namespace {

// The 编号 column of a save still in the outbox.
const QString UnsentMark = QStringLiteral("未发送");

// More would help nobody choose and only slow the list down.
constexpr qsizetype OfferedAtMost = 500;
// A change to more days than this is read again whole (an import, a restore).
constexpr qsizetype DaysReadOneByOne = 60;

bool isEnter(const QKeyEvent *key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Adds the texts a box does not offer yet, keeping what it shows.
void offerAlso(QComboBox *box, const QStringList &texts)
{
    QSet<QString> offered;
    for (int index = 0; index < box->count(); ++index)
        offered.insert(box->itemText(index));
    QStringList added;
    for (const QString &text : texts) {
        if (!text.isEmpty() && !offered.contains(text)) {
            offered.insert(text);
            added.append(text);
        }
    }
    if (added.isEmpty())
        return;
    const QString shown = box->currentText();
    box->addItems(added);
    box->setEditText(shown);
}

} // namespace

QuickEntryWindow::QuickEntryWindow(LedgerDocument &ledger, QWidget *parent)
    : QDialog(parent), ui(new Ui::QuickEntryWindow), m_itemModel(new QStringListModel(this)), m_ledger(ledger)
{
    ui->setupUi(this);
    // A family ledger's server away: what the window shows may be old.
    ui->windowLayout->insertWidget(0, new AwayLine(m_ledger, this));
    ui->dateEdit->setDate(Clock::today());
    ui->categoryBox->setEditText(QStringLiteral("食品费用"));
    offerList(ui->categoryBox, categoryList());
    ui->noteBox->setEditText(QString());
    offerList(ui->noteBox, notePresets());
    ui->noteBox->lineEdit()->setPlaceholderText(QStringLiteral("常用的 选择或添加"));
    for (QLabel *message : {ui->itemMessage, ui->quantityMessage, ui->amountMessage})
        message->setStyleSheet(QStringLiteral("color: #b3261e;"));
    for (QLabel *hint : {ui->dateHint, ui->enterHint})
        hint->setStyleSheet(QStringLiteral("color: #6b7a75;"));
    ui->restoreButton->hide();
    ui->dayList->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->dayList->horizontalHeader()->setStretchLastSection(true);
    ui->dayList->verticalHeader()->setDefaultSectionSize(22);
    // The category's budget beside its field after each save; recurring expenses due above the fields.
    budgetLine = new BudgetLine(ledger, this);
    ui->fieldsLayout->addWidget(budgetLine, 4, 2);
    dueLine = new DueLine(ledger, this);
    ui->windowLayout->insertWidget(0, dueLine);

    // The window picks the items (anywhere in the name, any case, most used
    // first); the completer only shows them and filters what it is given.
    auto *completer = new QCompleter(m_itemModel, this);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setModelSorting(QCompleter::UnsortedModel);   // keeps most used first
    completer->setMaxVisibleItems(10);
    ui->itemEdit->setCompleter(completer);
    // Before the field asks the completer, so it sees this keystroke's items.
    connect(ui->itemEdit, &QLineEdit::textEdited, this, &QuickEntryWindow::offerMatches);
    connect(completer, qOverload<const QString &>(&QCompleter::activated), this, [this](const QString &item) {
        runAction([this, item] {
            ui->itemEdit->setText(item);
            fillFromItem(item);
        });
    });
    connect(ui->itemEdit, &QLineEdit::editingFinished, this, [this] {
        if (ui->itemEdit->text() != m_filledFor)
            runAction([this] { fillFromItem(ui->itemEdit->text()); });
    });
    // A message beside a field is about what it held: a change makes it stale.
    connect(ui->itemEdit, &QLineEdit::textChanged, ui->itemMessage, &QLabel::clear);
    connect(ui->quantityEdit, &QLineEdit::textChanged, ui->quantityMessage, &QLabel::clear);
    connect(ui->amountEdit, &QLineEdit::textChanged, ui->amountMessage, &QLabel::clear);
    connectAction(ui->dateEdit, &QDateEdit::dateChanged, this, &QuickEntryWindow::refreshDay);
    connectAction(ui->undoButton, &QPushButton::clicked, this, &QuickEntryWindow::undoLast);
    connectAction(ui->restoreButton, &QPushButton::clicked, this, &QuickEntryWindow::restoreUndone);
    connect(&m_ledger, &LedgerDocument::changed, this, [this](const LedgerChange &change) {
        runAction([this, change] { follow(change); });
    });
    // A save waiting in the outbox is listed as 未发送 until it is sent.
    connect(&m_ledger, &LedgerDocument::unsentChanged, this, [this] {
        if (isVisible())
            runAction([this] { refreshDay(); });
    });
    connect(&m_reading, &QFutureWatcher<Outcome>::finished, this, [this] { runAction([this] { takeRead(); }); });
    connect(&m_dayReading, &QFutureWatcher<QuickEntryStore::Day>::finished, this, [this] {
        runAction([this] {
            QFuture<QuickEntryStore::Day> read = m_dayReading.future();
            if (read.isValid() && read.resultCount() > 0) {
                m_serverDay = read.result();
                showDay(m_serverDay);
                return;
            }
            try {
                read.waitForFinished();   // rethrows what the read threw
            } catch (const StoreError &failure) {
                if (failure.kind() != StoreError::Lost)
                    throw;
                // The server away (the main window says so): the day as last read, with the saves waiting.
                const QDate shown = ui->dateEdit->date();
                showDay(m_serverDay.day == shown ? m_serverDay : QuickEntryStore::Day{shown, {}, Amount()});
            }
        });
    });

    // Enter, Page Up/Down and Ctrl+Z mean the same in every field; the popup
    // filter runs before the completer's own, so Enter there only picks.
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
    completer->popup()->installEventFilter(this);
}

QuickEntryWindow::~QuickEntryWindow()
{
    // A read still running is of no use now: it stops at its next slice.
    if (m_stop)
        *m_stop = true;
    m_reading.waitForFinished();
    // The fields outlive ui by a moment; a field losing the focus as it goes must not reach back.
    for (QObject *child : findChildren<QObject *>()) {
        child->removeEventFilter(this);
        QObject::disconnect(child, nullptr, this, nullptr);
    }
    delete ui;
}

void QuickEntryWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Opened to record something: the item comes first, the date only when it is not today.
    ui->itemEdit->setFocus();
    runAction([this] {
        if (!m_wanted) {
            m_wanted = true;
            loadSuggestions();
        }
        refreshDay();
    });
}

bool QuickEntryWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::InputMethod) {
        // Composing: the input method shows text it has not given the field yet.
        const bool composing = !static_cast<QInputMethodEvent *>(event)->preeditString().isEmpty();
        m_composing = composing ? watched : nullptr;
        return false;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // With every field empty Ctrl+Z takes back the last saved record; otherwise it is the field's own.
        if (static_cast<QKeyEvent *>(event)->matches(QKeySequence::Undo) && fieldsEmpty()) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (watched == ui->itemEdit->completer()->popup()) {
        if (!isEnter(key))
            return false;
        runAction([this] { acceptCompletion(); });
        return true;
    }
    // A box's list or the calendar picks with its own keys, and only picks.
    if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->window()->windowType() == Qt::Popup)
        return false;
    if (isEnter(key) && m_composing)
        return true;   // the input method's: it ends the composition, nothing is saved
    if (key->matches(QKeySequence::Undo)) {
        if (!fieldsEmpty())
            return false;
        runAction([this] { undoLast(); });
        return true;
    }
    if ((key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown) && key->modifiers() == Qt::NoModifier) {
        const int days = key->key() == Qt::Key_PageUp ? -1 : 1;
        runAction([this, days] { moveDay(days); });
        return true;
    }
    if (isEnter(key)) {
        if (watched == ui->undoButton)
            runAction([this] { undoLast(); });
        else if (watched == ui->restoreButton)
            runAction([this] { restoreUndone(); });
        else
            runAction([this] { saveRecord(); });
        return true;
    }
    return false;
}

bool QuickEntryWindow::fieldsEmpty() const
{
    return ui->itemEdit->text().isEmpty() && ui->quantityEdit->text().isEmpty() && ui->amountEdit->text().isEmpty()
        && ui->noteBox->currentText().isEmpty();
}

void QuickEntryWindow::loadSuggestions()
{
    m_wholeWanted = true;
    readNext();
}

void QuickEntryWindow::follow(const LedgerChange &change)
{
    if (change.replaced()) {
        // Another file: this window's saves are not in it.
        m_saved.clear();
        m_undone.reset();
        ui->undoButton->setEnabled(false);
        ui->restoreButton->hide();
    }
    const QDate shown = ui->dateEdit->date();
    if (isVisible() && change.touches(shown, shown))
        refreshDay();
    if (!m_wanted)
        return;   // the first showing reads everything
    m_unread.merge(change);
    readNext();
}

void QuickEntryWindow::readNext()
{
    if (m_reading.isRunning() || !m_wanted)
        return;
    const bool whole = m_wholeWanted || !m_loaded || m_unread.replaced() || m_unread.allDays
        || m_unread.days.size() > DaysReadOneByOne;
    if (!whole && m_unread.days.isEmpty())
        return;
    const WorkerLedger ledger(m_ledger);
    const QSet<QDate> days = m_unread.days;
    const QStringList items = whole ? QStringList() : m_index.latestOn(days);
    m_unread = LedgerChange();
    m_wholeWanted = false;
    if (whole && !m_loaded)
        ui->itemEdit->setPlaceholderText(QStringLiteral("正在读取以往的消费类型…"));
    m_stop = std::make_shared<std::atomic<bool>>(false);
    m_reading.setFuture(QtConcurrent::run(ledgerWorkers(), [ledger, whole, days, items, stop = m_stop] {
        Outcome outcome;
        try {
            outcome.read = whole ? QuickEntryStore::readAll(ledger, stop.get())
                                 : QuickEntryStore::readTouched(ledger, days, items);
        } catch (const StoreError &failure) {
            outcome.failure = failure;
        }
        return outcome;
    }));
}

void QuickEntryWindow::takeRead()
{
    // The empty future set below says it is finished too.
    if (m_reading.future().resultCount() == 0)
        return;
    // The future lets go of its copy: the index is then held once, and changing it copies nothing.
    Outcome outcome = m_reading.result();
    m_reading.setFuture(QFuture<Outcome>());
    if (outcome.failure) {
        // The server away is said by the main window; the whole read is done
        // again when the server is back and says every day changed.
        if (outcome.failure->kind() == StoreError::Lost && m_ledger.onServer()) {
            m_wholeWanted = true;
            return;
        }
        readNext();
        throw *outcome.failure;
    }
    SuggestionRead &read = outcome.read;
    if (read.whole) {
        m_index = std::move(read.index);
        m_loaded = true;
        ui->itemEdit->setPlaceholderText(QStringLiteral("输入几个字，从历史中选择"));
    } else {
        for (const ItemSuggestion &item : std::as_const(read.items))
            m_index.update(item);
    }
    offerAlso(ui->categoryBox, read.categories);
    offerAlso(ui->noteBox, read.notes);
    if (ui->itemEdit->completer()->popup()->isVisible())
        offerMatches(ui->itemEdit->text());
    emit suggestionsRead();
    readNext();
}

void QuickEntryWindow::offerMatches(const QString &typed)
{
    m_itemModel->setStringList(m_index.matching(typed, OfferedAtMost));
}

bool QuickEntryWindow::acceptCompletion()
{
    QCompleter *completer = ui->itemEdit->completer();
    QAbstractItemView *popup = completer->popup();
    if (!popup->isVisible())
        return false;
    const QModelIndex chosen = popup->currentIndex();
    popup->hide();
    if (chosen.isValid())
        ui->itemEdit->setText(chosen.data(completer->completionRole()).toString());
    fillFromItem(ui->itemEdit->text());
    ui->itemEdit->setFocus();
    return true;
}

void QuickEntryWindow::fillFromItem(const QString &item)
{
    const ItemSuggestion *found = m_index.find(item);
    if (!found)
        return;
    m_filledFor = item;
    ui->quantityEdit->setText(found->quantity);
    ui->amountEdit->setText(numberText(found->amount));
    ui->categoryBox->setEditText(found->category);
    // Selected, so what the user types next replaces the suggestion.
    ui->quantityEdit->selectAll();
    ui->amountEdit->selectAll();
    ui->categoryBox->lineEdit()->selectAll();
    clearMessages();
}

void QuickEntryWindow::clearMessages()
{
    for (QLabel *message : {ui->itemMessage, ui->quantityMessage, ui->amountMessage})
        message->clear();
}

QString QuickEntryWindow::describe(const QVariantMap &values)
{
    return QStringLiteral("%1 %2 %3（%4）")
        .arg(values.value(Param::Item).toString(), values.value(Param::Quantity).toString(),
             moneyText(values.value(Param::Amount).toDouble()), values.value(Param::Day).toString());
}

qint64 QuickEntryWindow::add(const QVariantMap &values)
{
    const qint64 id = m_ledger.addRecord(values);
    // The item moves into place at once; the change heard afterwards confirms it from the ledger.
    const QString item = values.value(Param::Item).toString();
    const ItemSuggestion *known = m_index.find(item);
    m_saved.append({id, values, known ? std::optional<ItemSuggestion>(*known) : std::nullopt, describe(values)});
    m_index.update({item, (known ? known->uses : 0) + 1, id, dateFromLedgerText(values.value(Param::Day).toString()),
                    values.value(Param::Quantity).toString(), values.value(Param::Amount).toDouble(),
                    values.value(Param::Category).toString()});
    offerAlso(ui->categoryBox, {values.value(Param::Category).toString()});
    offerAlso(ui->noteBox, {values.value(Param::Note).toString()});
    // What 恢复 could put back belongs to the line that said it was removed.
    m_undone.reset();
    ui->restoreButton->hide();
    ui->undoButton->setEnabled(true);
    return id;
}

void QuickEntryWindow::saveRecord()
{
    if (acceptCompletion())
        return;   // the Enter that picks a suggestion never saves as well
    const QString item = ui->itemEdit->text();
    const QString quantity = ui->quantityEdit->text();
    const QString amountText = ui->amountEdit->text();
    // A known item typed out in full and Enter: offer its latest record first.
    if (item != m_filledFor && m_index.find(item) && quantity.isEmpty() && amountText.isEmpty()) {
        fillFromItem(item);
        return;
    }

    // Each missing or wrong value is said beside its box; the first one gets the focus.
    clearMessages();
    const std::optional<double> amount = parseEnteredAmount(amountText);
    QWidget *first = nullptr;
    auto mark = [&first](bool wrong, QLabel *beside, QWidget *field, const QString &notice) {
        if (!wrong)
            return;
        beside->setText(notice);
        if (!first)
            first = field;
    };
    mark(item.isEmpty(), ui->itemMessage, ui->itemEdit, Notices::ItemEmpty);
    mark(quantity.isEmpty(), ui->quantityMessage, ui->quantityEdit, Notices::QuantityEmpty);
    if (amountText.isEmpty())
        mark(true, ui->amountMessage, ui->amountEdit, Notices::AmountEmpty);
    else
        mark(!amount, ui->amountMessage, ui->amountEdit, Notices::AmountNotNumber);
    if (first) {
        first->setFocus();
        ui->statusLabel->setText(QStringLiteral("还没有保存：请补全标出的栏目。"));
        return;
    }

    const QString day = ledgerDateText(ui->dateEdit->date());
    const QVariantMap values{{Param::Item, item},
                             {Param::Quantity, quantity},
                             {Param::Amount, *amount},
                             {Param::Day, day},
                             {Param::Category, ui->categoryBox->currentText()},
                             {Param::Note, ui->noteBox->currentText()}};
    const qint64 id = add(values);
    budgetLine->showFor(values.value(Param::Category).toString(), ui->dateEdit->date());

    // Date and category stay: the next expense is usually of the same day and kind.
    ui->itemEdit->clear();
    ui->quantityEdit->clear();
    ui->amountEdit->clear();
    ui->noteBox->setCurrentIndex(-1);
    ui->noteBox->setEditText(QString());
    m_filledFor.clear();
    ui->itemEdit->setFocus();
    if (id == 0)
        ui->statusLabel->setText(QStringLiteral("已保存在本机：%1（未发送，连上家庭账本后自动发送）").arg(m_saved.last().description));
    else
        ui->statusLabel->setText(QStringLiteral("已保存：%1，编号 %2").arg(m_saved.last().description).arg(id));
    refreshDay();
    RecordLists::day(m_ledger, ui->dateEdit->date());
}

void QuickEntryWindow::undoLast()
{
    if (m_saved.isEmpty()) {
        ui->statusLabel->setText(QStringLiteral("没有可撤销的记录：撤销只针对本窗口这次保存的记录。"));
        return;
    }
    const Saved &last = m_saved.last();
    if (last.id == 0) {
        ui->statusLabel->setText(QStringLiteral("没有撤销：%1 还没有发送到家庭账本。连上并发送后（列表里不再标着“未发送”）再撤销。")
                                     .arg(last.description));
        return;
    }
    const int removed = QuickEntryStore::undo(m_ledger, last.id, last.values);

    const Saved undone = m_saved.takeLast();
    const QString item = undone.values.value(Param::Item).toString();
    m_undone.reset();
    if (removed == 0) {
        ui->statusLabel->setText(QStringLiteral("没有撤销：编号 %1 的记录（%2）已在别处被修改或删除，保持原样。")
                                     .arg(undone.id)
                                     .arg(undone.description));
    } else {
        m_index.update(undone.before ? *undone.before : ItemSuggestion::gone(item));
        m_undone = undone;
        ui->statusLabel->setText(QStringLiteral("已撤销：%1，编号 %2。按“恢复”可放回。").arg(undone.description).arg(undone.id));
    }
    ui->restoreButton->setVisible(m_undone.has_value());
    ui->undoButton->setEnabled(!m_saved.isEmpty());
    refreshDay();
    RecordLists::day(m_ledger, dateFromLedgerText(undone.values.value(Param::Day).toString()));
}

void QuickEntryWindow::restoreUndone()
{
    if (!m_undone)
        return;
    const Saved undone = *m_undone;
    const qint64 id = add(undone.values);   // once: the offer goes with it
    ui->statusLabel->setText(QStringLiteral("已恢复：%1，编号 %2").arg(undone.description).arg(id));
    ui->itemEdit->setFocus();
    refreshDay();
    RecordLists::day(m_ledger, dateFromLedgerText(undone.values.value(Param::Day).toString()));
}

void QuickEntryWindow::moveDay(int days)
{
    ui->dateEdit->setDate(ui->dateEdit->date().addDays(days));
}

void QuickEntryWindow::refreshDay()
{
    const QDate shown = ui->dateEdit->date();
    // A server's answer takes a while: Page Up/Down and saving go on meanwhile, and the last day asked is shown.
    if (m_ledger.onServer())
        m_dayReading.setFuture(QuickEntryStore::startDay(m_ledger, shown));
    else
        showDay(QuickEntryStore::readDay(m_ledger, shown));
}

void QuickEntryWindow::showDay(const QuickEntryStore::Day &day)
{
    if (day.day != ui->dateEdit->date())
        return;   // another day was chosen since; its own read follows
    // Saves waiting to be sent come first, as the newest.
    QList<QVariantList> rows;
    Amount total = day.total;
    const QList<Record> unsent = m_ledger.onServer() ? m_ledger.unsentOn(day.day) : QList<Record>();
    for (auto record = unsent.crbegin(); record != unsent.crend(); ++record) {
        rows.append({UnsentMark, record->item, record->quantity, double(record->amount.units()) / Amount::Scale,
                     record->category, record->note});
        total = Amount::fromUnits(total.units() + record->amount.units());
    }
    rows += day.records;
    ui->dayList->setRowCount(int(rows.size()));
    for (int row = 0; row < rows.size(); ++row) {
        const QVariantList &record = rows[row];
        for (int column = 0; column < 6; ++column) {
            const QString text = column == 3 ? moneyText(record.value(3).toDouble()) : record.value(column).toString();
            auto *cell = new QTableWidgetItem(text);
            if (column == 0 || column == 3)
                cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            ui->dayList->setItem(row, column, cell);
        }
    }
    ui->dayTotalLabel->setText(QStringLiteral("%1：%2 笔，合计 %3")
                                   .arg(ledgerDateText(day.day))
                                   .arg(rows.size())
                                   .arg(total.text())
                               + (unsent.isEmpty() ? QString() : QStringLiteral("（%1 笔未发送）").arg(unsent.size())));
    emit dayShown();
}

#include "ui/quickentry/QuickEntryWindow.h"
#include "ui_QuickEntryWindow.h"

#include "ui/budget/BudgetLine.h"
#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/common/Lists.h"
#include "ledger/Money.h"
#include "ui/common/TypedValues.h"
#include "ledger/ExpenseRecord.h"
#include "store/grid/RowReader.h"
#include "store/engine/Statements.h"
#include "ui/recurring/DueLine.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSet>
#include <QStringListModel>

#include <algorithm>

QuickEntryWindow *quickEntryWindow = nullptr;

namespace {

bool isEnter(const QKeyEvent *key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Adds the texts a box does not offer yet, keeping what it shows.
void offerAlso(QComboBox *box, const QList<QVariantList> &rows)
{
    QSet<QString> offered;
    for (int index = 0; index < box->count(); ++index)
        offered.insert(box->itemText(index));
    QStringList added;
    for (const QVariantList &row : rows) {
        const QString text = row.value(0).toString();
        if (!offered.contains(text)) {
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
    : QWidget(parent), ui(new Ui::QuickEntryWindow), m_itemModel(new QStringListModel(this)), m_ledger(ledger)
{
    ui->setupUi(this);
    ui->dateEdit->setDate(QDate::currentDate());
    ui->categoryBox->setEditText(QStringLiteral("食品费用"));
    offerList(ui->categoryBox, categoryList());
    ui->noteBox->setEditText(QString());
    offerList(ui->noteBox, notePresets());
    ui->noteBox->lineEdit()->setPlaceholderText(QStringLiteral("常用的 选择或添加"));
    for (QLabel *message : {ui->itemMessage, ui->quantityMessage, ui->amountMessage})
        message->setStyleSheet(QStringLiteral("color: #b3261e;"));
    for (QLabel *hint : {ui->dateHint, ui->enterHint})
        hint->setStyleSheet(QStringLiteral("color: #6b7a75;"));
    ui->dayList->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->dayList->horizontalHeader()->setStretchLastSection(true);
    ui->dayList->verticalHeader()->setDefaultSectionSize(22);
    // The category's budget beside its field after each save; recurring expenses due above the fields.
    budgetLine = new BudgetLine(ledger, this);
    ui->fieldsLayout->addWidget(budgetLine, 4, 2);
    dueLine = new DueLine(ledger, this);
    ui->windowLayout->insertWidget(0, dueLine);

    // Anywhere in the text, any case: a household names things in its own words.
    auto *completer = new QCompleter(m_itemModel, this);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setModelSorting(QCompleter::UnsortedModel);   // keeps most used first
    completer->setMaxVisibleItems(10);
    ui->itemEdit->setCompleter(completer);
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
    connectAction(ui->dateEdit, &QDateEdit::dateChanged, this, &QuickEntryWindow::refreshDay);
    connectAction(ui->undoButton, &QPushButton::clicked, this, &QuickEntryWindow::undoLast);

    // Enter, Page Up/Down and Ctrl+Z mean the same in every field; the popup
    // filter runs before the completer's own, so Enter there only picks.
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
    completer->popup()->installEventFilter(this);
}

QuickEntryWindow::~QuickEntryWindow()
{
    // The fields outlive ui by a moment; a field losing the focus as it goes must not reach back.
    for (QObject *child : findChildren<QObject *>()) {
        child->removeEventFilter(this);
        QObject::disconnect(child, nullptr, this, nullptr);
    }
    delete ui;
}

void QuickEntryWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Opened to record something: the item comes first, the date only when it is not today.
    ui->itemEdit->setFocus();
    runAction([this] {
        if (!m_loaded)
            loadSuggestions();
        refreshDay();
    });
}

bool QuickEntryWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // A box's own undo would take Ctrl+Z; here it takes back the last saved record.
        if (static_cast<QKeyEvent *>(event)->matches(QKeySequence::Undo)) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (watched == ui->itemEdit->completer()->popup()) {
        if (!isEnter(key))
            return false;
        runAction([this] { acceptCompletion(); });
        return true;
    }
    if (key->matches(QKeySequence::Undo)) {
        runAction([this] { undoLast(); });
        return true;
    }
    if ((key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown) && key->modifiers() == Qt::NoModifier) {
        const int days = key->key() == Qt::Key_PageUp ? 1 : -1;
        runAction([this, days] { moveDay(days); });
        return true;
    }
    if (isEnter(key)) {
        if (watched == ui->undoButton)
            runAction([this] { undoLast(); });
        else
            runAction([this] { saveRecord(); });
        return true;
    }
    return false;
}

void QuickEntryWindow::loadSuggestions()
{
    QHash<QString, Suggestion> items;
    for (const QVariantList &row : readRows(m_ledger.connection(), Statements::QuickEntryItems))
        items.insert(row.value(0).toString(),
                     {row.value(1).toLongLong(), row.value(3).toString(), row.value(4).toDouble(), row.value(5).toString()});
    const QList<QVariantList> categories = readRows(m_ledger.connection(), Statements::QuickEntryCategories);
    const QList<QVariantList> notes = readRows(m_ledger.connection(), Statements::QuickEntryNotes);
    m_items = items;
    offerItems();
    offerAlso(ui->categoryBox, categories);
    offerAlso(ui->noteBox, notes);
    m_loaded = true;
}

void QuickEntryWindow::offerItems()
{
    QStringList ordered = m_items.keys();
    std::sort(ordered.begin(), ordered.end(), [this](const QString &a, const QString &b) {
        const qint64 usesA = m_items.value(a).uses, usesB = m_items.value(b).uses;
        return usesA != usesB ? usesA > usesB : a < b;
    });
    m_itemModel->setStringList(ordered);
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
    const auto found = m_items.constFind(item);
    if (found == m_items.cend())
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

void QuickEntryWindow::saveRecord()
{
    if (acceptCompletion())
        return;   // the Enter that picks a suggestion never saves as well
    const QString item = ui->itemEdit->text();
    const QString quantity = ui->quantityEdit->text();
    const QString amountText = ui->amountEdit->text();
    // A known item typed out in full and Enter: offer its latest record first.
    if (item != m_filledFor && m_items.contains(item) && quantity.isEmpty() && amountText.isEmpty()) {
        fillFromItem(item);
        return;
    }

    // Each missing or wrong value is said beside its box; the first one gets the focus.
    clearMessages();
    const std::optional<double> amount = parseAmount(amountText);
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
    const qint64 id = m_ledger.addRecord(values);
    budgetLine->showFor(values.value(Param::Category).toString(), ui->dateEdit->date());

    const auto known = m_items.constFind(item);
    m_saved.append({id, values, known == m_items.cend() ? std::nullopt : std::optional<Suggestion>(*known),
                    describe(values)});
    Suggestion &latest = m_items[item];
    latest = {latest.uses + 1, quantity, *amount, values.value(Param::Category).toString()};
    offerItems();
    offerAlso(ui->categoryBox, {{values.value(Param::Category)}});
    offerAlso(ui->noteBox, {{values.value(Param::Note)}});

    // Date and category stay: the next expense is usually of the same day and kind.
    ui->itemEdit->clear();
    ui->quantityEdit->clear();
    ui->amountEdit->clear();
    ui->noteBox->setCurrentIndex(-1);
    ui->noteBox->setEditText(QString());
    m_filledFor.clear();
    ui->itemEdit->setFocus();
    ui->undoButton->setEnabled(true);
    ui->statusLabel->setText(QStringLiteral("已保存：%1，编号 %2").arg(m_saved.last().description).arg(id));
    refreshDay();
    m_ledger.list(Statements::ListByDate, {{QStringLiteral("date"), day}});
}

void QuickEntryWindow::undoLast()
{
    if (m_saved.isEmpty()) {
        ui->statusLabel->setText(QStringLiteral("没有可撤销的记录：撤销只针对本窗口这次保存的记录。"));
        return;
    }
    const Saved &last = m_saved.last();
    QVariantMap parameters = last.values;
    parameters.insert(Param::Id, last.id);
    const int removed = m_ledger.write(Statements::QuickEntryUndo, parameters);

    const Saved undone = m_saved.takeLast();
    const QString item = undone.values.value(Param::Item).toString();
    if (removed == 0) {
        ui->statusLabel->setText(QStringLiteral("没有撤销：编号 %1 的记录（%2）已在别处被修改或删除，保持原样。")
                                     .arg(undone.id)
                                     .arg(undone.description));
    } else {
        if (undone.before)
            m_items.insert(item, *undone.before);
        else
            m_items.remove(item);
        offerItems();
        ui->statusLabel->setText(QStringLiteral("已撤销：%1，编号 %2").arg(undone.description).arg(undone.id));
    }
    ui->undoButton->setEnabled(!m_saved.isEmpty());
    refreshDay();
    m_ledger.list(Statements::ListByDate, {{QStringLiteral("date"), undone.values.value(Param::Day)}});
}

void QuickEntryWindow::moveDay(int days)
{
    ui->dateEdit->setDate(ui->dateEdit->date().addDays(days));
}

void QuickEntryWindow::refreshDay()
{
    const QVariantMap day{{QStringLiteral("date"), ledgerDateText(ui->dateEdit->date())}};
    const QList<QVariantList> rows = readRows(m_ledger.connection(), Statements::QuickEntryDay, day);
    const double total = m_ledger.connection().total(Statements::DaySumDirect, day);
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
                                   .arg(day.value(QStringLiteral("date")).toString())
                                   .arg(rows.size())
                                   .arg(moneyText(total)));
}

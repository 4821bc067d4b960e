/*
 * Turns a payment or bank export, CSV or XLSX, into a BillFile of uniform rows. readBillFile
 * accepts only a regular file no larger than MaxBillFileBytes and passes its bytes to
 * readBillBytes, which makes a Table of cells and line numbers from each workbook sheet or from
 * the decoded CSV text. recognise finds the first row holding every header of one layout.
 * readTable then reads the rows below it through readRow, which maps that layout's columns onto a
 * BillRow and settles its amount and direction. keepGoing is asked every 1024 rows, and a stop
 * throws BillReadStopped.
 */
#include "store/bills/BillReader.h"

#include "store/api/StoreError.h"
#include "store/bills/BillText.h"
#include "store/bills/XlsxReader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One recognisable export: a row is its header when every name in required is among its normalised
// cells; extra columns are allowed.
struct LayoutShape {
    BillLayout layout;
    QStringList required;   // header names that must all be in one row
};

// Header names after normalise(): full-width brackets as ASCII.
const QList<LayoutShape> &layoutShapes()
{
    // Order settles ties: recognise takes the first shape whose names are all present, so a row
    // that fits two shapes is read as the earlier one. The list is built once, on first use, and
    // only read after that.
    static const QList<LayoutShape> specs = {
        {BillLayout::AlipayApp,
         {QStringLiteral("交易时间"), QStringLiteral("交易分类"), QStringLiteral("交易对方"), QStringLiteral("商品说明"),
          QStringLiteral("收/支"), QStringLiteral("金额"), QStringLiteral("交易状态"), QStringLiteral("交易订单号")}},
        {BillLayout::AlipayWeb,
         {QStringLiteral("交易号"), QStringLiteral("交易创建时间"), QStringLiteral("交易对方"), QStringLiteral("商品名称"),
          QStringLiteral("金额(元)"), QStringLiteral("收/支"), QStringLiteral("交易状态")}},
        {BillLayout::WeChat,
         {QStringLiteral("交易时间"), QStringLiteral("交易类型"), QStringLiteral("交易对方"), QStringLiteral("商品"),
          QStringLiteral("收/支"), QStringLiteral("金额(元)"), QStringLiteral("当前状态"), QStringLiteral("交易单号")}},
        {BillLayout::JdFinance,
         {QStringLiteral("交易时间"), QStringLiteral("商户名称"), QStringLiteral("交易说明"), QStringLiteral("金额"),
          QStringLiteral("交易状态"), QStringLiteral("收/支"), QStringLiteral("交易订单号")}},
        {BillLayout::CmbDebit,
         {QStringLiteral("记账日期"), QStringLiteral("交易金额"), QStringLiteral("联机余额"), QStringLiteral("交易摘要"),
          QStringLiteral("对手信息")}},
        {BillLayout::CmbCredit,
         {QStringLiteral("交易日"), QStringLiteral("记账日"), QStringLiteral("交易摘要"), QStringLiteral("人民币金额")}},
        {BillLayout::IcbcDebit,
         {QStringLiteral("交易日期"), QStringLiteral("摘要"), QStringLiteral("交易场所"), QStringLiteral("记账金额(收入)"),
          QStringLiteral("记账金额(支出)"), QStringLiteral("对方户名")}},
        {BillLayout::CmbDebitWeb,
         {QStringLiteral("交易日期"), QStringLiteral("交易时间"), QStringLiteral("收入"), QStringLiteral("支出"),
          QStringLiteral("余额"), QStringLiteral("交易类型"), QStringLiteral("交易备注")}},
        {BillLayout::Meituan,
         {QStringLiteral("交易创建时间"), QStringLiteral("交易类型"), QStringLiteral("订单标题"), QStringLiteral("收/支"),
          QStringLiteral("支付方式"), QStringLiteral("订单金额"), QStringLiteral("实付金额"), QStringLiteral("交易单号")}},
    };
    return specs;
}

// Only the two full-width parentheses are replaced, so a header written 金额（元） matches the 金额(元)
// used in layoutShapes and readRow; nothing is trimmed.
QString normalise(const QString &header)
{
    QString name = header;
    name.replace(QChar(0xFF08), u'(').replace(QChar(0xFF09), u')');
    return name;
}

// encoding names the text's encoding, or XLSX for a workbook, and is copied into the BillFile for
// billFormatText.
struct Table {
    QString encoding;
    QList<BillCells> rows;
};

// columns maps every normalised header cell, not just the required ones, so readRow can also read
// optional columns.
struct Found {
    BillLayout layout;
    int header = 0;                 // index of the header row
    QHash<QString, int> columns;    // normalised name -> cell index
};

std::optional<Found> recognise(const Table &table, const BillKeepGoing &keepGoing)
{
    // Rows are tried from the top, so any number of preamble lines above the header is skipped;
    // the first row that fits a shape ends the search.
    for (int i = 0; i < table.rows.size(); ++i) {
        // True at rows 0, 1024, 2048 and so on: the mask keeps the callback off most rows while a
        // long file is still checked often.
        if ((i & 0x3ff) == 0 && keepGoing && !keepGoing())
            throw BillReadStopped();
        const QStringList &cells = table.rows.at(i).cells;
        // The shortest shape needs four names, so a narrower row cannot be a header and no map is
        // built for it.
        if (cells.size() < 4)
            continue;
        QHash<QString, int> columns;
        // If a name repeats in the header, insert keeps the later column's index.
        for (int c = 0; c < cells.size(); ++c)
            columns.insert(normalise(cells.at(c)), c);
        for (const LayoutShape &shape : layoutShapes()) {
            const bool all = std::all_of(shape.required.begin(), shape.required.end(),
                                         [&](const QString &name) { return columns.contains(name); });
            if (all)
                return Found{shape.layout, i, columns};
        }
    }
    return std::nullopt;
}

// The longest texts a record takes from a bill; the ledger's own CSV import takes ten thousand
// characters a field, and a note is the source's name, a space and the counterparty.
constexpr qsizetype LongestGoods = 500;
// Every field read through RowView::operator[] is cut to this length; only the item texts use
// LongestGoods.
constexpr qsizetype LongestText = 200;

// Reads one data row by header name. It holds references, so the hash and the cell list must
// outlive it, as they do during readTable's call to readRow.
class RowView
{
public:
    RowView(const QHash<QString, int> &columns, const QStringList &cells) : m_columns(columns), m_cells(cells) {}
    // The cell's text without control characters, bounded.
    QString operator[](const QString &name) const { return text(name, LongestText); }
    QString text(const QString &name, qsizetype most) const
    {
        // A name the header lacks, or a row that ends before that column, gives an empty string
        // and no error, so optional columns can be read for any row.
        const int at = m_columns.value(name, -1);
        return at >= 0 && at < m_cells.size() ? cleanBillText(m_cells.at(at), most) : QString();
    }

private:
    const QHash<QString, int> &m_columns;
    const QStringList &m_cells;
};

// The exports write "/" for an empty cell.
QString orEmpty(const QString &text)
{
    // Only a cell that is exactly "/" counts; "/ " or "-" is kept as text.
    return text == u"/" ? QString() : text;
}

// "北京住房公积金管理中心1111111111" -> the name without its account number.
QString withoutAccount(const QString &text)
{
    // Six or more trailing digits and any space before them are removed: the example loses its ten
    // digits, while a name ending in five digits keeps them.
    static const QRegularExpression account(QStringLiteral("\\s*\\d{6,}$"));
    QString name = text;
    name.remove(account);
    return name.trimmed();
}

// The unused column of a bank's pair is empty or "-".
bool isStatedAmount(const QString &text)
{
    return !text.isEmpty() && text != u"-";
}

// A bank's pair of columns as one signed amount: what left the account is negative.
QString signedFromColumns(const QString &out, const QString &in)
{
    // out wins when both are stated: out "12.50", in "" gives "-12.50"; out "-", in "300.00" gives
    // "300.00"; if neither is stated, the empty in goes on to readBillAmount.
    return isStatedAmount(out) ? QStringLiteral("-") + out : in;
}

// Meituan names an order "喜茶（万科广场店） 订单详情": the shop is what was bought from.
QString meituanTitle(const QString &title)
{
    QString text = title;
    // chop(4) removes exactly the four characters of the suffix; a title without it is only
    // trimmed.
    if (text.endsWith(QStringLiteral("订单详情")))
        text.chop(4);
    return text.trimmed();
}

// The statement month of a credit-card title such as "…（个人消费卡账户 2024年01月）".
QDate statementMonth(const Table &table, int header)
{
    // Only rows above the header are searched, each joined with spaces, and the first match wins.
    // A month outside 1–12 gives an invalid QDate, which creditCardDay treats as having no
    // statement.
    static const QRegularExpression month(QStringLiteral("(\\d{4})年(\\d{1,2})月"));
    for (int i = 0; i < header; ++i) {
        const QRegularExpressionMatch match = month.match(table.rows.at(i).cells.join(u' '));
        if (match.hasMatch())
            return QDate(match.captured(1).toInt(), match.captured(2).toInt(), 1);
    }
    return {};
}

QDateTime creditCardDay(const QString &text, const QDate &statement)
{
    static const QRegularExpression monthDay(QStringLiteral("^(\\d{1,2})/(\\d{1,2})$"));
    const QRegularExpressionMatch match = monthDay.match(text);
    // Text not in month/day form, or a file without a statement month, is parsed as an ordinary
    // time.
    if (!match.hasMatch() || !statement.isValid())
        return parseBillTime(text);
    // With a January 2024 statement, "12/28" has month 12 > 1 and becomes 2023-12-28, while
    // "01/05" stays in 2024.
    const int month = match.captured(1).toInt();
    // A statement lists the weeks before its month too: December's rows on January's statement.
    const int year = month > statement.month() ? statement.year() - 1 : statement.year();
    const QDate day(year, month, match.captured(2).toInt());
    // An impossible day such as 2/30 gives an invalid time, so readRow returns false for the row.
    return day.isValid() ? QDateTime(day, QTime(0, 0)) : QDateTime();
}

// Fills a row from its cells; false when the cells are no data row (a footer, a blank line).
// *refused says why a data row's amount cannot be taken.
bool readRow(BillLayout layout, const RowView &cell, const QDate &statement, BillRow *row, QString *refused)
{
    // Every case fills amountText, and it is parsed once after the switch, so all layouts share
    // the amount rules.
    QString amountText;
    switch (layout) {
    case BillLayout::AlipayApp:
        row->time = parseBillTime(cell[QStringLiteral("交易时间")]);
        row->kind = cell[QStringLiteral("交易分类")];
        row->counterparty = orEmpty(cell[QStringLiteral("交易对方")]);
        row->goods = orEmpty(cell.text(QStringLiteral("商品说明"), LongestGoods));
        row->direction = cell[QStringLiteral("收/支")];
        amountText = cell[QStringLiteral("金额")];
        row->method = orEmpty(cell[QStringLiteral("收/付款方式")]);
        row->status = cell[QStringLiteral("交易状态")];
        row->orderNo = orEmpty(cell[QStringLiteral("交易订单号")]);
        row->merchantOrderNo = orEmpty(cell[QStringLiteral("商家订单号")]);
        break;
    case BillLayout::AlipayWeb:
        row->time = parseBillTime(cell[QStringLiteral("交易创建时间")]);
        row->kind = cell[QStringLiteral("类型")];
        row->counterparty = cell[QStringLiteral("交易对方")];
        row->goods = cell.text(QStringLiteral("商品名称"), LongestGoods);
        row->direction = cell[QStringLiteral("收/支")];
        amountText = cell[QStringLiteral("金额(元)")];
        row->status = cell[QStringLiteral("交易状态")];
        row->orderNo = cell[QStringLiteral("交易号")];
        row->merchantOrderNo = cell[QStringLiteral("商家订单号")];
        // A missing or unreadable refund cell counts as zero.
        row->refundedUnits = parseBillAmount(cell[QStringLiteral("成功退款(元)")]).value_or(0);
        break;
    case BillLayout::WeChat: {
        row->time = parseBillTime(cell[QStringLiteral("交易时间")]);
        row->kind = cell[QStringLiteral("交易类型")];
        row->counterparty = orEmpty(cell[QStringLiteral("交易对方")]);
        row->goods = orEmpty(cell.text(QStringLiteral("商品"), LongestGoods));
        row->direction = cell[QStringLiteral("收/支")];
        amountText = cell[QStringLiteral("金额(元)")];
        row->method = orEmpty(cell[QStringLiteral("支付方式")]);
        row->status = cell[QStringLiteral("当前状态")];
        row->orderNo = orEmpty(cell[QStringLiteral("交易单号")]);
        row->merchantOrderNo = orEmpty(cell[QStringLiteral("商户单号")]);
        // A status such as 已退款(￥5.00) gives refundedUnits from the number; the parenthesis, either
        // width, and the yen sign are optional.
        static const QRegularExpression partial(QStringLiteral("^已退款\\s*[(（]?\\s*[¥￥]?\\s*([0-9.,]+)"));
        const QRegularExpressionMatch match = partial.match(row->status);
        if (match.hasMatch())
            row->refundedUnits = parseBillAmount(match.captured(1)).value_or(0);
        // The full refund is read from its own prefix, separately from the partial amount.
        row->fullyRefunded = row->status.startsWith(QStringLiteral("已全额退款"));
        break;
    }
    case BillLayout::JdFinance: {
        row->time = parseBillTime(cell[QStringLiteral("交易时间")]);
        row->kind = cell[QStringLiteral("交易分类")];
        row->counterparty = cell[QStringLiteral("商户名称")];
        row->goods = orEmpty(cell.text(QStringLiteral("交易说明"), LongestGoods));
        row->direction = cell[QStringLiteral("收/支")];
        amountText = cell[QStringLiteral("金额")];
        row->method = cell[QStringLiteral("收/付款方式")];
        row->status = cell[QStringLiteral("交易状态")];
        row->orderNo = cell[QStringLiteral("交易订单号")];
        row->merchantOrderNo = cell[QStringLiteral("商家订单号")];
        QString suffix;
        // Called only for its suffix, the text after the number, where a refund is looked for; the
        // amount itself is read after the switch.
        parseBillAmount(amountText, &suffix);
        static const QRegularExpression partial(QStringLiteral("已退款\\s*([0-9.,]+)"));
        const QRegularExpressionMatch match = partial.match(suffix);
        if (match.hasMatch()) {
            row->refundedUnits = parseBillAmount(match.captured(1)).value_or(0);
            row->amountIsNet = true;   // the export has already taken the refund off
        }
        row->fullyRefunded = suffix.contains(QStringLiteral("全额退款"));
        break;
    }
    case BillLayout::CmbDebit:
        row->time = parseBillTime(cell[QStringLiteral("记账日期")]);
        row->kind = cell[QStringLiteral("交易摘要")];
        row->counterparty = withoutAccount(cell[QStringLiteral("对手信息")]);
        row->goods = cell.text(QStringLiteral("客户摘要"), LongestGoods);
        amountText = cell[QStringLiteral("交易金额")];
        break;
    case BillLayout::CmbCredit: {
        const QString traded = cell[QStringLiteral("交易日")];
        row->time = creditCardDay(traded.isEmpty() ? cell[QStringLiteral("记账日")] : traded, statement);
        row->kind = cell[QStringLiteral("交易摘要")];
        // This layout has no counterparty or item column, so the summary fills all three fields.
        row->counterparty = row->kind;
        row->goods = row->kind;
        amountText = cell[QStringLiteral("人民币金额")];
        row->method = cell[QStringLiteral("卡号末四位")];
        break;
    }
    case BillLayout::IcbcDebit: {
        row->time = parseBillTime(cell[QStringLiteral("交易日期")]);
        row->kind = cell[QStringLiteral("摘要")];
        row->counterparty = cell[QStringLiteral("对方户名")];
        row->goods = cell.text(QStringLiteral("交易场所"), LongestGoods);
        // One column per direction is folded into a signed text, so the shared code below can take
        // the direction from the sign.
        amountText = signedFromColumns(cell[QStringLiteral("记账金额(支出)")], cell[QStringLiteral("记账金额(收入)")]);
        break;
    }
    case BillLayout::CmbDebitWeb:
        // The day and the time in two cells: "20220508" and "21:50:12".
        row->time = parseBillTime(cell[QStringLiteral("交易日期")] + u' ' + cell[QStringLiteral("交易时间")]);
        row->kind = cell[QStringLiteral("交易类型")];
        row->counterparty = cell[QStringLiteral("交易备注")];
        amountText = signedFromColumns(cell[QStringLiteral("支出")], cell[QStringLiteral("收入")]);
        break;
    case BillLayout::Meituan: {
        row->time = parseBillTime(cell[QStringLiteral("交易创建时间")]);
        row->kind = cell[QStringLiteral("交易类型")];
        row->goods = meituanTitle(orEmpty(cell.text(QStringLiteral("订单标题"), LongestGoods)));
        // goods may reach LongestGoods characters, so the counterparty taken from it is cut to
        // LongestText.
        row->counterparty = row->goods.left(LongestText);
        row->direction = cell[QStringLiteral("收/支")];
        // The ledger keeps what was paid: 实付金额, the order's amount less Meituan's discounts.
        const QString paid = cell[QStringLiteral("实付金额")];
        // An empty or "/" paid cell falls back to the order amount.
        amountText = paid.isEmpty() || paid == u"/" ? cell[QStringLiteral("订单金额")] : paid;
        row->method = orEmpty(cell[QStringLiteral("支付方式")]);
        // The export has no status column: a row with a time of success has succeeded.
        if (!orEmpty(cell[QStringLiteral("交易成功时间")]).isEmpty())
            row->status = QStringLiteral("交易成功");
        row->orderNo = orEmpty(cell[QStringLiteral("交易单号")]);
        row->merchantOrderNo = orEmpty(cell[QStringLiteral("商家单号")]);
        break;
    }
    }
    // The amount is parsed before the time is checked. A row without a valid time returns false
    // with *refused left empty, so a footer with an unreadable amount is skipped rather than
    // refused.
    QString reason;
    const std::optional<BillAmount> amount = readBillAmount(amountText, &reason);
    if (!row->time.isValid())
        return false;
    if (!amount) {
        *refused = reason;
        return false;
    }
    // units is never negative; the sign goes into direction for banks and into negativeZero for a
    // zero amount otherwise.
    row->units = qAbs(amount->units);
    // Banks give a signed amount (or a column per direction) instead of a 收/支 cell.
    // A debit statement signs what left the account; a card statement signs what it owes.
    if (isBankLayout(layout)) {
        // On the card statement a positive amount is spending, and zero or a negative amount is
        // income. On a debit statement only a negative amount is spending: CmbCredit "128.00" and
        // CmbDebit "-128.00" both become 支出, and CmbDebit "0.00" becomes 收入.
        const bool spent = layout == BillLayout::CmbCredit ? !amount->negative && amount->units != 0 : amount->negative;
        row->direction = spent ? QStringLiteral("支出") : QStringLiteral("收入");
    } else {
        // Other layouts keep their 收/支 cell; a "-0.00" is flagged because qAbs would otherwise
        // hide its sign.
        row->negativeZero = amount->negative && amount->units == 0;
    }
    return true;
}

// Meituan's refund rows carry their own numbers: each finds its payment in the same file by
// the order's title, paid before it and not yet given back, the latest such. Then the titles
// lose the voucher's number ("美团商家代金券-290037580768165674"), which tells vouchers apart
// but is no item.
void finishMeituan(QList<BillRow> &rows)
{
    QHash<int, qint64> returned;   // payment row -> refunds linked to it so far
    for (BillRow &refund : rows) {
        if (refund.kind != u"退款" || refund.direction != u"收入")
            continue;
        int best = -1;
        // Each refund scans every row, so the cost grows with the square of the row count.
        for (int i = 0; i < rows.size(); ++i) {
            const BillRow &payment = rows.at(i);
            // A payment fits when the item matches, it is no later than the refund, and what is
            // left after the refunds already linked to it covers this one: a 30.00 payment with
            // 20.00 linked takes a further 10.00 refund but not 15.00.
            if (payment.kind != u"支付" || payment.direction != u"支出" || payment.goods != refund.goods
                || payment.time > refund.time || payment.units - returned.value(i) < refund.units)
                continue;
            // Among payments at the same time, the earliest row is kept.
            if (best < 0 || payment.time > rows.at(best).time)
                best = i;
        }
        if (best >= 0) {
            returned[best] += refund.units;
            // A refund without a fitting payment keeps its refundFor as it was.
            refund.refundFor = rows.at(best).orderNo;
        }
    }
    // Runs only after all refunds are linked: the matching compares goods with the voucher numbers
    // still there, so refunds of different vouchers do not cross.
    static const QRegularExpression voucherNumber(QStringLiteral("-\\d{12,}$"));
    for (BillRow &row : rows) {
        row.goods.remove(voucherNumber);
        row.counterparty.remove(voucherNumber);
    }
}

// The period a preamble states ("起始时间：[2023-02-10 …] 终止时间：[…]", "日期区间：2024-12-01 至 2024-12-31",
// "起始日期: [20220408]   终止日期: [20220508]").
std::pair<QDate, QDate> statedPeriod(const Table &table, int header, int dataEnd)
{
    // Two forms: dashed year-month-day, or eight digits in square brackets, whose parts are
    // captures 4 to 6; at shifts the reading to them.
    static const QRegularExpression day(QStringLiteral("(\\d{4})-(\\d{1,2})-(\\d{1,2})|\\[(\\d{4})(\\d{2})(\\d{2})\\]"));
    for (int i = 0; i < table.rows.size(); ++i) {
        // Rows of the data itself are skipped, so a transaction's date is never taken as the
        // period.
        if (i >= header && i < dataEnd)
            continue;
        const QString text = table.rows.at(i).cells.join(u' ');
        if (!text.contains(QStringLiteral("起始")) && !text.contains(QStringLiteral("日期区间")))
            continue;
        QList<QDate> days;
        for (const QRegularExpressionMatch &match : day.globalMatch(text)) {
            const int at = match.hasCaptured(4) ? 3 : 0;
            days.append(QDate(match.captured(at + 1).toInt(), match.captured(at + 2).toInt(), match.captured(at + 3).toInt()));
        }
        // The first two dates of the first qualifying row that has two valid ones; otherwise the
        // search goes on, and with none both dates stay invalid.
        if (days.size() >= 2 && days.at(0).isValid() && days.at(1).isValid())
            return {days.at(0), days.at(1)};
    }
    return {};
}

BillFile readTable(const Table &table, const Found &found, const QString &fileName, const BillKeepGoing &keepGoing)
{
    BillFile file;
    file.fileName = fileName;
    file.layout = found.layout;
    file.encoding = table.encoding;
    const QDate statement = found.layout == BillLayout::CmbCredit ? statementMonth(table, found.header) : QDate();
    // The number of distinct header names, used below to tell a full data row from a short footer.
    const int columnCount = int(found.columns.size());
    int end = found.header + 1;
    // end stops at the ruled line or at the table's end, and is handed to statedPeriod so that
    // footer lines after it can still state the period.
    for (; end < table.rows.size(); ++end) {
        if ((end & 0x3ff) == 0 && keepGoing && !keepGoing())
            throw BillReadStopped();
        const BillCells &cells = table.rows.at(end);
        // The export's own end of the list: a ruled line before its footer.
        if (!cells.cells.isEmpty() && cells.cells.first().startsWith(QStringLiteral("---")))
            break;
        BillRow row;
        row.line = cells.line;
        QString refused;
        if (readRow(found.layout, RowView(found.columns, cells.cells), statement, &row, &refused))
            file.rows.append(row);
        else if (!refused.isEmpty())
            throw StoreError(QStringLiteral("账单“%1”第 %2 行：%3。没有读取这个文件；请确认它是未经修改的原始导出。")
                                 .arg(fileName)
                                 .arg(cells.line)
                                 .arg(refused));
        else if (cells.cells.size() >= columnCount
                 && std::count_if(cells.cells.begin(), cells.cells.end(), [](const QString &c) { return !c.isEmpty(); }) >= 4)
            throw StoreError(QStringLiteral("账单“%1”第 %2 行的日期或金额无法读取。请确认文件是未经修改的原始导出。")
                                 .arg(fileName)
                                 .arg(cells.line));
    }
    // Needs every row of the file, so it runs after the loop.
    if (found.layout == BillLayout::Meituan)
        finishMeituan(file.rows);
    std::tie(file.periodFrom, file.periodTo) = statedPeriod(table, found.header, end);
    // Without a stated period, the span of the rows' own times is used; with no rows, both dates
    // stay invalid.
    if (!file.periodFrom.isValid() && !file.rows.isEmpty()) {
        const auto [first, last] = std::minmax_element(file.rows.begin(), file.rows.end(),
                                                       [](const BillRow &a, const BillRow &b) { return a.time < b.time; });
        file.periodFrom = first->time.date();
        file.periodTo = last->time.date();
    }
    return file;
}

// Never returns, so callers need no value after calling it.
[[noreturn]] void refuseUnknown(const QString &fileName)
{
    throw StoreError(QStringLiteral("无法识别账单“%1”：文件里没有找到已知账单的表头。"
                                    "可导入的是支付宝（App 导出的交易明细、旧版网页导出）、微信支付（CSV 或 XLSX）、"
                                    "招商银行借记卡（含旧版网页导出）和信用卡、工商银行借记卡、京东金融以及美团导出的账单。"
                                    "请选择这些导出的原始文件，不要先用其他软件另存。")
                         .arg(fileName));
}

} // namespace

QString billSourceName(BillLayout layout)
{
    // Both Alipay layouts share one name, as do both CMB debit layouts; a value outside the enum
    // gives an empty string.
    switch (layout) {
    case BillLayout::AlipayApp:
    case BillLayout::AlipayWeb:
        return QStringLiteral("支付宝");
    case BillLayout::WeChat:
        return QStringLiteral("微信");
    case BillLayout::JdFinance:
        return QStringLiteral("京东金融");
    case BillLayout::CmbDebit:
        return QStringLiteral("招商银行");
    case BillLayout::CmbCredit:
        return QStringLiteral("招商银行信用卡");
    case BillLayout::IcbcDebit:
        return QStringLiteral("工商银行");
    case BillLayout::CmbDebitWeb:
        return QStringLiteral("招商银行");
    case BillLayout::Meituan:
        return QStringLiteral("美团");
    }
    return QString();
}

QString billFormatText(const BillFile &file)
{
    // "XLSX" is the marker readBillBytes sets for a workbook; any other value is an encoding name.
    return file.encoding == u"XLSX" ? QStringLiteral("XLSX 工作簿") : QStringLiteral("%1 编码").arg(file.encoding);
}

bool isBankLayout(BillLayout layout)
{
    // These layouts have no 收/支 cell; readRow takes the direction from the amount's sign.
    return layout == BillLayout::CmbDebit || layout == BillLayout::CmbCredit || layout == BillLayout::IcbcDebit
        || layout == BillLayout::CmbDebitWeb;
}

bool pairsAsBank(BillLayout layout, const BillRow &row)
{
    // A Meituan row whose payment method names WeChat or Alipay counts as a bank row; other
    // Meituan rows do not, and every other layout follows isBankLayout.
    if (layout == BillLayout::Meituan)
        return row.method.contains(QStringLiteral("微信")) || row.method.contains(QStringLiteral("支付宝"));
    return isBankLayout(layout);
}

BillFile readBillBytes(const QByteArray &bytes, const QString &fileName, const BillKeepGoing &keepGoing)
{
    // An XLSX workbook is a ZIP archive, and these are the two ZIP record signatures an archive
    // can begin with.
    if (bytes.startsWith("PK\x03\x04") || bytes.startsWith("PK\x05\x06")) {
        // Sheets are tried in order and the first one recognised is read; the rest are ignored,
        // and no recognised sheet means refusal.
        for (const XlsxReader::Sheet &sheet : XlsxReader::readSheets(bytes, fileName, XlsxReader::Limits(), keepGoing)) {
            Table table;
            table.encoding = QStringLiteral("XLSX");
            for (int i = 0; i < sheet.rows.size(); ++i) {
                QStringList cells;
                for (const QString &cell : sheet.rows.at(i))
                    cells.append(cell.trimmed());
                // The sheet's own row numbers are kept, so messages cite the rows the spreadsheet
                // shows.
                table.rows.append({sheet.rowNumbers.at(i), cells});
            }
            if (const std::optional<Found> found = recognise(table, keepGoing))
                return readTable(table, *found, fileName, keepGoing);
        }
        refuseUnknown(fileName);
    }
    Table table;
    // decodeBillText writes the encoding it chose into the table.
    table.rows = splitBillCsv(decodeBillText(bytes, fileName, &table.encoding), fileName, keepGoing);
    const std::optional<Found> found = recognise(table, keepGoing);
    if (!found)
        refuseUnknown(fileName);
    return readTable(table, *found, fileName, keepGoing);
}

BillFile readBillFile(const QString &path, const BillKeepGoing &keepGoing)
{
    // Messages name only the file, never its folder.
    const QString name = QFileInfo(path).fileName();
    const QByteArray native = QFile::encodeName(path);
    const auto notRegular = [&] {
        return StoreError(QStringLiteral("“%1”不是普通文件（而是管道、设备、套接字或文件夹），不是账单导出，没有读取它。"
                                         "请选择支付宝、微信支付或银行导出的 CSV 或 XLSX 文件。")
                              .arg(name));
    };
    // A FIFO would hold the opening (and the reading) until a writer comes, a device never
    // ends: the type is checked before the opening, which never waits, and again on what was opened.
    struct stat status;
    // A failing stat is not reported here: the open below gives the message for a missing or
    // unreadable file.
    if (::stat(native.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        throw notRegular();
    // O_NONBLOCK keeps open from waiting on a FIFO, and O_CLOEXEC keeps the descriptor out of
    // started processes.
    const int descriptor = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throw StoreError(QStringLiteral("无法打开账单“%1”：%2。请确认文件存在且可以读取。")
                             .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    QFile file;
    // Once this succeeds, the QFile closes the descriptor; before that, it is closed by hand.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        throw StoreError(QStringLiteral("无法打开账单“%1”：%2。请确认文件存在且可以读取。").arg(name, file.errorString()));
    }
    // Checked again on the opened descriptor, because the path may have been replaced between stat
    // and open.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        throw notRegular();
    const auto tooLarge = [&] {
        return StoreError(QStringLiteral("账单“%1”超过 %2 MB，不像是支付宝、微信支付或银行的导出，没有读取它。")
                              .arg(name)
                              .arg(MaxBillFileBytes / (1024 * 1024)));
    };
    // Refuses a file already too large without reading any of it.
    if (status.st_size > MaxBillFileBytes)
        throw tooLarge();
    // Read against the bound, not the size seen: a file may grow meanwhile.
    const QByteArray bytes = file.read(MaxBillFileBytes + 1);
    // Getting one byte more than the bound proves the file went past it; a file of exactly
    // MaxBillFileBytes is accepted.
    if (bytes.size() > MaxBillFileBytes)
        throw tooLarge();
    if (file.error() != QFileDevice::NoError)
        throw StoreError(QStringLiteral("读取账单“%1”时出错：%2。").arg(name, file.errorString()));
    // The bare name goes on, so later messages name the file as the ones above do.
    return readBillBytes(bytes, name, keepGoing);
}

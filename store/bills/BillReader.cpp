#include "store/bills/BillReader.h"

#include "store/engine/StoreError.h"
#include "store/bills/BillText.h"
#include "store/bills/XlsxReader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <optional>

namespace {

struct LayoutShape {
    BillLayout layout;
    QStringList required;   // header names that must all be in one row
};

// Header names after normalise(): full-width brackets as ASCII.
const QList<LayoutShape> &layoutShapes()
{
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
    };
    return specs;
}

QString normalise(const QString &header)
{
    QString name = header;
    name.replace(QChar(0xFF08), u'(').replace(QChar(0xFF09), u')');
    return name;
}

struct Table {
    QString encoding;
    QList<BillCells> rows;
};

struct Found {
    BillLayout layout;
    int header = 0;                 // index of the header row
    QHash<QString, int> columns;    // normalised name -> cell index
};

std::optional<Found> recognise(const Table &table)
{
    for (int i = 0; i < table.rows.size(); ++i) {
        const QStringList &cells = table.rows.at(i).cells;
        if (cells.size() < 4)
            continue;
        QHash<QString, int> columns;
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

class RowView
{
public:
    RowView(const QHash<QString, int> &columns, const QStringList &cells) : m_columns(columns), m_cells(cells) {}
    QString operator[](const QString &name) const
    {
        const int at = m_columns.value(name, -1);
        return at >= 0 && at < m_cells.size() ? m_cells.at(at) : QString();
    }

private:
    const QHash<QString, int> &m_columns;
    const QStringList &m_cells;
};

// The exports write "/" for an empty cell.
QString orEmpty(const QString &text)
{
    return text == u"/" ? QString() : text;
}

// "北京住房公积金管理中心1111111111" -> the name without its account number.
QString withoutAccount(const QString &text)
{
    static const QRegularExpression account(QStringLiteral("\\s*\\d{6,}$"));
    QString name = text;
    name.remove(account);
    return name.trimmed();
}

bool isStatedAmount(const QString &text)
{
    return !text.isEmpty() && text != u"-" && parseBillAmount(text).has_value();
}

// The statement month of a credit-card title such as "…（个人消费卡账户 2024年01月）".
QDate statementMonth(const Table &table, int header)
{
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
    if (!match.hasMatch() || !statement.isValid())
        return parseBillTime(text);
    const int month = match.captured(1).toInt();
    // A statement lists the weeks before its month too: December's rows on January's statement.
    const int year = month > statement.month() ? statement.year() - 1 : statement.year();
    const QDate day(year, month, match.captured(2).toInt());
    return day.isValid() ? QDateTime(day, QTime(0, 0)) : QDateTime();
}

// Fills a row from its cells; false when the cells are no data row (a footer, a blank line).
bool readRow(BillLayout layout, const RowView &cell, const QDate &statement, BillRow *row)
{
    QString amountText;
    switch (layout) {
    case BillLayout::AlipayApp:
        row->time = parseBillTime(cell[QStringLiteral("交易时间")]);
        row->kind = cell[QStringLiteral("交易分类")];
        row->counterparty = orEmpty(cell[QStringLiteral("交易对方")]);
        row->goods = orEmpty(cell[QStringLiteral("商品说明")]);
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
        row->goods = cell[QStringLiteral("商品名称")];
        row->direction = cell[QStringLiteral("收/支")];
        amountText = cell[QStringLiteral("金额(元)")];
        row->status = cell[QStringLiteral("交易状态")];
        row->orderNo = cell[QStringLiteral("交易号")];
        row->merchantOrderNo = cell[QStringLiteral("商家订单号")];
        row->refundedUnits = parseBillAmount(cell[QStringLiteral("成功退款(元)")]).value_or(0);
        break;
    case BillLayout::WeChat: {
        row->time = parseBillTime(cell[QStringLiteral("交易时间")]);
        row->kind = cell[QStringLiteral("交易类型")];
        row->counterparty = orEmpty(cell[QStringLiteral("交易对方")]);
        row->goods = orEmpty(cell[QStringLiteral("商品")]);
        row->direction = cell[QStringLiteral("收/支")];
        amountText = cell[QStringLiteral("金额(元)")];
        row->method = orEmpty(cell[QStringLiteral("支付方式")]);
        row->status = cell[QStringLiteral("当前状态")];
        row->orderNo = orEmpty(cell[QStringLiteral("交易单号")]);
        row->merchantOrderNo = orEmpty(cell[QStringLiteral("商户单号")]);
        static const QRegularExpression partial(QStringLiteral("^已退款\\s*[(（]?\\s*[¥￥]?\\s*([0-9.,]+)"));
        const QRegularExpressionMatch match = partial.match(row->status);
        if (match.hasMatch())
            row->refundedUnits = parseBillAmount(match.captured(1)).value_or(0);
        row->fullyRefunded = row->status.startsWith(QStringLiteral("已全额退款"));
        break;
    }
    case BillLayout::JdFinance: {
        row->time = parseBillTime(cell[QStringLiteral("交易时间")]);
        row->kind = cell[QStringLiteral("交易分类")];
        row->counterparty = cell[QStringLiteral("商户名称")];
        row->goods = orEmpty(cell[QStringLiteral("交易说明")]);
        row->direction = cell[QStringLiteral("收/支")];
        amountText = cell[QStringLiteral("金额")];
        row->method = cell[QStringLiteral("收/付款方式")];
        row->status = cell[QStringLiteral("交易状态")];
        row->orderNo = cell[QStringLiteral("交易订单号")];
        row->merchantOrderNo = cell[QStringLiteral("商家订单号")];
        QString suffix;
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
        row->goods = cell[QStringLiteral("客户摘要")];
        amountText = cell[QStringLiteral("交易金额")];
        break;
    case BillLayout::CmbCredit: {
        const QString traded = cell[QStringLiteral("交易日")];
        row->time = creditCardDay(traded.isEmpty() ? cell[QStringLiteral("记账日")] : traded, statement);
        row->kind = cell[QStringLiteral("交易摘要")];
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
        row->goods = cell[QStringLiteral("交易场所")];
        const QString out = cell[QStringLiteral("记账金额(支出)")];
        const QString in = cell[QStringLiteral("记账金额(收入)")];
        if (isStatedAmount(out)) {
            amountText = QStringLiteral("-") + out;
        } else {
            amountText = in;
        }
        break;
    }
    }
    const std::optional<qint64> amount = parseBillAmount(amountText);
    if (!row->time.isValid() || !amount)
        return false;
    row->units = qAbs(*amount);
    // Banks give a signed amount (or a column per direction) instead of a 收/支 cell.
    // A debit statement signs what left the account; a card statement signs what it owes.
    const bool spent = layout == BillLayout::CmbCredit ? *amount > 0 : *amount < 0;
    if (isBankLayout(layout))
        row->direction = spent ? QStringLiteral("支出") : QStringLiteral("收入");
    return true;
}

// The period a preamble states ("起始时间：[2023-02-10 …] 终止时间：[…]", "日期区间：2024-12-01 至 2024-12-31").
std::pair<QDate, QDate> statedPeriod(const Table &table, int header, int dataEnd)
{
    static const QRegularExpression day(QStringLiteral("(\\d{4})-(\\d{1,2})-(\\d{1,2})"));
    for (int i = 0; i < table.rows.size(); ++i) {
        if (i >= header && i < dataEnd)
            continue;
        const QString text = table.rows.at(i).cells.join(u' ');
        if (!text.contains(QStringLiteral("起始")) && !text.contains(QStringLiteral("日期区间")))
            continue;
        QList<QDate> days;
        for (const QRegularExpressionMatch &match : day.globalMatch(text))
            days.append(QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()));
        if (days.size() >= 2 && days.at(0).isValid() && days.at(1).isValid())
            return {days.at(0), days.at(1)};
    }
    return {};
}

BillFile readTable(const Table &table, const Found &found, const QString &fileName)
{
    BillFile file;
    file.fileName = fileName;
    file.layout = found.layout;
    file.encoding = table.encoding;
    const QDate statement = found.layout == BillLayout::CmbCredit ? statementMonth(table, found.header) : QDate();
    const int columnCount = int(found.columns.size());
    int end = found.header + 1;
    for (; end < table.rows.size(); ++end) {
        const BillCells &cells = table.rows.at(end);
        // The export's own end of the list: a ruled line before its footer.
        if (!cells.cells.isEmpty() && cells.cells.first().startsWith(QStringLiteral("---")))
            break;
        BillRow row;
        row.line = cells.line;
        if (readRow(found.layout, RowView(found.columns, cells.cells), statement, &row))
            file.rows.append(row);
        else if (cells.cells.size() >= columnCount
                 && std::count_if(cells.cells.begin(), cells.cells.end(), [](const QString &c) { return !c.isEmpty(); }) >= 4)
            throw StoreError(QStringLiteral("账单“%1”第 %2 行的日期或金额无法读取。请确认文件是未经修改的原始导出。")
                                 .arg(fileName)
                                 .arg(cells.line));
    }
    std::tie(file.periodFrom, file.periodTo) = statedPeriod(table, found.header, end);
    if (!file.periodFrom.isValid() && !file.rows.isEmpty()) {
        const auto [first, last] = std::minmax_element(file.rows.begin(), file.rows.end(),
                                                       [](const BillRow &a, const BillRow &b) { return a.time < b.time; });
        file.periodFrom = first->time.date();
        file.periodTo = last->time.date();
    }
    return file;
}

[[noreturn]] void refuseUnknown(const QString &fileName)
{
    throw StoreError(QStringLiteral("无法识别账单“%1”：文件里没有找到已知账单的表头。"
                                    "可导入的是支付宝（App 导出的交易明细、旧版网页导出）、微信支付（CSV 或 XLSX）、"
                                    "招商银行借记卡和信用卡、工商银行借记卡以及京东金融导出的账单。"
                                    "请选择这些导出的原始文件，不要先用其他软件另存。")
                         .arg(fileName));
}

} // namespace

QString billSourceName(BillLayout layout)
{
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
    }
    return QString();
}

QString billFormatText(const BillFile &file)
{
    return file.encoding == u"XLSX" ? QStringLiteral("XLSX 工作簿") : QStringLiteral("%1 编码").arg(file.encoding);
}

bool isBankLayout(BillLayout layout)
{
    return layout == BillLayout::CmbDebit || layout == BillLayout::CmbCredit || layout == BillLayout::IcbcDebit;
}

BillFile readBillBytes(const QByteArray &bytes, const QString &fileName)
{
    if (bytes.startsWith("PK\x03\x04") || bytes.startsWith("PK\x05\x06")) {
        for (const XlsxReader::Sheet &sheet : XlsxReader::readSheets(bytes, fileName)) {
            Table table;
            table.encoding = QStringLiteral("XLSX");
            for (int i = 0; i < sheet.rows.size(); ++i) {
                QStringList cells;
                for (const QString &cell : sheet.rows.at(i))
                    cells.append(cell.trimmed());
                table.rows.append({sheet.rowNumbers.at(i), cells});
            }
            if (const std::optional<Found> found = recognise(table))
                return readTable(table, *found, fileName);
        }
        refuseUnknown(fileName);
    }
    Table table;
    table.rows = splitBillCsv(decodeBillText(bytes, fileName, &table.encoding));
    const std::optional<Found> found = recognise(table);
    if (!found)
        refuseUnknown(fileName);
    return readTable(table, *found, fileName);
}

BillFile readBillFile(const QString &path)
{
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError(QStringLiteral("无法打开账单“%1”：%2。请确认文件存在且可以读取。").arg(name, file.errorString()));
    if (file.size() > MaxBillFileBytes)
        throw StoreError(QStringLiteral("账单“%1”超过 64 MB，不像是支付宝、微信支付或银行的导出。").arg(name));
    return readBillBytes(file.readAll(), name);
}

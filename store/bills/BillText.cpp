#include "store/bills/BillText.h"

#include "store/engine/StoreError.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace {

bool isPadding(QChar c)
{
    return c == u' ' || c == u'\t' || c == QChar(0x3000) || c == QChar(0x00A0);
}

QString trimPadding(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isPadding(text.at(first)))
        ++first;
    while (last > first && isPadding(text.at(last - 1)))
        --last;
    return text.mid(first, last - first);
}

} // namespace

std::optional<qint64> parseBillAmount(const QString &text, QString *suffix)
{
    QString body = trimPadding(text);
    const qsizetype bracket = body.indexOf(u'(');
    if (bracket > 0) {
        if (suffix)
            *suffix = body.mid(bracket);
        body.truncate(bracket);
    }
    QString digits;
    digits.reserve(body.size());
    bool negative = false;
    for (const QChar c : body) {
        if (c == u'¥' || c == QChar(0xFFE5) || c == u',' || isPadding(c))
            continue;
        if ((c == u'-' || c == u'+') && digits.isEmpty()) {
            negative = negative || c == u'-';
            continue;
        }
        digits.append(c);
    }
    // A workbook's number may come in exponent form: 7.0000000000000007E-2.
    static const QRegularExpression number(QStringLiteral("^(\\d{1,15})(?:\\.(\\d*))?(?:[eE]([-+]?\\d{1,2}))?$"));
    const QRegularExpressionMatch match = number.match(digits);
    if (!match.hasMatch())
        return std::nullopt;
    QString whole = match.captured(1);
    QString fraction = match.captured(2);
    const int exponent = match.captured(3).toInt();
    if (exponent > 0) {
        fraction += QString(exponent, u'0');
        whole += fraction.left(exponent);
        fraction = fraction.mid(exponent);
    } else if (exponent < 0) {
        whole = QString(-exponent, u'0') + whole;
        fraction = whole.right(-exponent) + fraction;
        whole.chop(-exponent);
    }
    while (whole.size() > 1 && whole.startsWith(u'0'))
        whole.remove(0, 1);
    if (whole.size() > 12)
        return std::nullopt;
    fraction += QStringLiteral("000");
    qint64 cents = whole.toLongLong() * 100 + fraction.left(2).toLongLong();
    // Decimal rounding on the text itself: 548.58000000000004 is 548.58, never a double's guess.
    if (fraction.at(2) >= u'5')
        ++cents;
    const qint64 units = cents * 100;
    return negative ? -units : units;
}

QDateTime parseBillTime(const QString &text)
{
    const QString body = trimPadding(text);
    static const QRegularExpression stamp(QStringLiteral(
        "^(\\d{4})[-/.](\\d{1,2})[-/.](\\d{1,2})(?:[ T]+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QRegularExpressionMatch match = stamp.match(body);
    if (match.hasMatch()) {
        const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
        if (!day.isValid() || !time.isValid())
            return {};
        return QDateTime(day, time);
    }
    // A workbook that stores the time as a number counts days from 1899-12-30.
    static const QRegularExpression serial(QStringLiteral("^(\\d{5})(?:\\.(\\d+))?$"));
    const QRegularExpressionMatch number = serial.match(body);
    if (number.hasMatch()) {
        const int days = number.captured(1).toInt();
        if (days < 20000 || days > 80000)
            return {};
        const double part = (QStringLiteral("0.") + number.captured(2) + u'0').toDouble();
        const int seconds = qBound(0, int(part * 86400.0 + 0.5), 86399);
        return QDateTime(QDate(1899, 12, 30).addDays(days), QTime(0, 0).addSecs(seconds));
    }
    return {};
}

QString decodeBillText(const QByteArray &bytes, const QString &fileName, QString *encoding)
{
    if (bytes.contains('\0'))
        throw StoreError(QStringLiteral("“%1”不是文本账单（含有二进制内容）。请选择支付宝、微信支付或银行导出的 CSV 或 XLSX 文件。")
                             .arg(fileName));
    QByteArrayView body(bytes);
    QString name = QStringLiteral("UTF-8");
    if (body.startsWith("\xEF\xBB\xBF")) {
        body = body.sliced(3);
        name = QStringLiteral("UTF-8 (BOM)");
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    if (!utf8.hasError()) {
        *encoding = name;
        return text;
    }
    QStringDecoder gb("GB18030");
    if (!gb.isValid())
        throw StoreError(QStringLiteral("本机的 Qt 不支持 GB18030 编码，无法读取“%1”。").arg(fileName));
    text = gb.decode(bytes);
    if (gb.hasError())
        throw StoreError(QStringLiteral("“%1”既不是 UTF-8 也不是 GB18030 编码的文本。请选择支付宝、微信支付或银行导出的原始文件。")
                             .arg(fileName));
    *encoding = QStringLiteral("GB18030");
    return text;
}

QList<BillCells> splitBillCsv(const QString &text)
{
    QList<BillCells> rows;
    BillCells row;
    QString cell;
    int line = 1;
    row.line = 1;
    bool quoted = false;       // inside quotes
    bool afterQuote = false;   // a quoted cell has closed; padding may follow before the comma
    bool cellStarted = false;  // something other than padding has been seen in this cell
    const auto endCell = [&] {
        row.cells.append(trimPadding(cell));
        cell.clear();
        afterQuote = false;
        cellStarted = false;
    };
    const auto endRow = [&] {
        endCell();
        rows.append(row);
        row = BillCells();
        row.line = line;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    cell.append(c);
                    ++i;
                } else {
                    quoted = false;
                    afterQuote = true;
                }
            } else {
                if (c == u'\n')
                    ++line;
                cell.append(c);
            }
            continue;
        }
        if (c == u',') {
            endCell();
        } else if (c == u'\n') {
            ++line;
            endRow();
        } else if (c == u'\r') {
            continue;
        } else if (c == u'"' && !cellStarted) {
            quoted = true;
            cellStarted = true;
            cell = trimPadding(cell);   // padding before the opening quote is not part of the cell
        } else if (afterQuote && isPadding(c)) {
            continue;   // "3985734"<TAB>, : what follows a closing quote up to the comma is padding
        } else {
            if (!isPadding(c))
                cellStarted = true;
            cell.append(c);
        }
    }
    if (!cell.isEmpty() || !row.cells.isEmpty())
        endRow();
    return rows;
}

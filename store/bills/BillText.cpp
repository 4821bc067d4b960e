/*
 * Turns the raw text of bank and wallet exports into values: amounts are parsed digit by digit
 * into signed ten-thousandths, times come from dated stamps or spreadsheet day numbers, cell text
 * loses control characters and is cut to a length, file bytes are decoded as UTF-8 or GB18030, and
 * CSV is split into rows of cells with their starting lines. The functions share no state. Callers
 * decode first, split next, then read amounts and times out of the cells. Errors a user must see
 * throw StoreError or set a reason, and a stop asked for through keepGoing throws BillReadStopped.
 */
#include "store/bills/BillText.h"

#include "store/api/StoreError.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>

namespace {

// Padding is the ASCII space, TAB, the ideographic space U+3000 and the no-break space U+00A0;
// line breaks are not padding.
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

std::optional<BillAmount> readBillAmount(const QString &text, QString *reason)
{
    BillAmount amount;
    QString body = trimPadding(text);
    const qsizetype bracket = body.indexOf(u'(');
    // A bracket at index 0 is not taken as a suffix, so "(5)" keeps its brackets in the digits and
    // fails the numeric check below.
    if (bracket > 0) {
        amount.suffix = body.mid(bracket);
        body.truncate(bracket);
    }
    QString digits;
    digits.reserve(body.size());
    // Only one sign is taken, and only before any digit: "-5" reads, while "5-" or "--5" leave a
    // sign in the digits and fail the check. "-0" still marks the amount negative though its units
    // are 0.
    bool signSeen = false;
    for (const QChar c : body) {
        if (c == u'¥' || c == QChar(0xFFE5) || isPadding(c))
            continue;
        if ((c == u'-' || c == u'+') && digits.isEmpty() && !signSeen) {
            signSeen = true;
            amount.negative = c == u'-';
            continue;
        }
        digits.append(c);
    }
    static const QRegularExpression numeric(QStringLiteral("^[0-9.,]*[0-9][0-9.,]*(?:[eE][-+]?[0-9]+)?$"));
    // Text with no digit, or with anything but digits, dots, commas and an exponent, is no amount
    // at all: nullopt with no reason set.
    if (!numeric.match(digits).hasMatch())
        return std::nullopt;
    // ".5" becomes "0.5" so that the plain pattern's leading \d+ matches.
    if (digits.startsWith(u'.'))
        digits.prepend(u'0');
    // A workbook's number may come in exponent form: 7.0000000000000007E-2.
    static const QRegularExpression plain(QStringLiteral("^(\\d+)(?:\\.(\\d*))?(?:[eE]([-+]?\\d{1,2}))?$"));
    // Groups of three with a decimal point: "1,234.50". "1,234" alone may be 1.234 written
    // with a decimal comma, so it is refused as the ledger's CSV import refuses it.
    static const QRegularExpression grouped(QStringLiteral("^(\\d{1,3}(?:,\\d{3})+)(?:(\\.)(\\d*))?$"));
    QString whole;
    QString fraction;
    int exponent = 0;
    // Example: "7.0000000000000007E-2" matches plain with whole "7", fraction "0000000000000007"
    // and exponent -2.
    if (const QRegularExpressionMatch match = plain.match(digits); match.hasMatch()) {
        whole = match.captured(1);
        fraction = match.captured(2);
        exponent = match.captured(3).toInt();
    } else if (const QRegularExpressionMatch match = grouped.match(digits);
               match.hasMatch() && (match.hasCaptured(2) || match.captured(1).count(u',') > 1)) {
        // Reached only when plain fails, which means the text has commas. "1,234,567" passes on
        // its two commas, "1,234" alone is refused, and "12,5" or "1.234,56" never match grouped.
        whole = match.captured(1).remove(u',');
        fraction = match.captured(3);
    } else {
        if (reason)
            *reason = QStringLiteral("金额“%1”无法确定怎么读（小数点须是“.”，千位分隔须是每三位一个“,”，例如 1234.50 或 1,234.50）")
                          .arg(trimPadding(text));
        return std::nullopt;
    }
    // The exponent moves the decimal point within the text. "1.5E2" pads the fraction to "500",
    // moves "50" into the whole ("150") and leaves "0". For -2, whole "7" is padded to "007", its
    // last two digits go before the fraction ("070000…"), whole is left "0", and the value reads
    // as 0.07.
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
    // The three zeros give the fraction its two cent digits and a third digit for rounding, even
    // when it was empty or short: "5" reads as 5.00.
    fraction += QStringLiteral("000");
    // Past nine whole digits the amount is already over the bound, so cents takes MostBillUnits,
    // which the check below refuses, and the long string never reaches toLongLong.
    qint64 cents = whole.size() > 9 ? MostBillUnits : whole.toLongLong() * 100 + fraction.left(2).toLongLong();
    // Decimal rounding on the text itself: 548.58000000000004 is 548.58.
    if (fraction.at(2) >= u'5')
        ++cents;
    // cents * 100 is the amount in ten-thousandths. Exactly 100,000,000.00 gives 10^12, which
    // equals MostBillUnits and is accepted. Rounding works on the magnitude before the sign is
    // applied, so "-1.005" becomes -1.01.
    if (cents * 100 > MostBillUnits) {
        if (reason)
            *reason = QStringLiteral("金额“%1”超过了一笔 1 亿元的上限，不像是家庭账单里的一笔").arg(trimPadding(text));
        return std::nullopt;
    }
    amount.units = amount.negative ? -cents * 100 : cents * 100;
    return amount;
}

// The reason is dropped, so an amount that cannot be read for sure and text that is no amount both
// come back as nullopt.
std::optional<qint64> parseBillAmount(const QString &text, QString *suffix)
{
    const std::optional<BillAmount> amount = readBillAmount(text);
    if (!amount)
        return std::nullopt;
    if (suffix)
        *suffix = amount->suffix;
    return amount->units;
}

QDateTime parseBillTime(const QString &text)
{
    const QString body = trimPadding(text);
    // The day with separators, or as eight digits (CMB's older web export: "20220508").
    static const QRegularExpression stamp(QStringLiteral(
        "^(\\d{4})(?:[-/.](\\d{1,2})[-/.](\\d{1,2})|(\\d{2})(\\d{2}))(?:[ T]+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QRegularExpressionMatch match = stamp.match(body);
    // Example: "2020.9.6 16:59" fills groups 1–3 and 6–7. The empty group 8 reads as 0 seconds,
    // and a stamp with no time reads as midnight. "20220508" takes its month and day from groups 4
    // and 5. Each separator is matched on its own, so "2024-1/5" also reads.
    if (match.hasMatch()) {
        const bool compact = match.hasCaptured(4);
        const QDate day(match.captured(1).toInt(), match.captured(compact ? 4 : 2).toInt(),
                        match.captured(compact ? 5 : 3).toInt());
        const QTime time(match.captured(6).toInt(), match.captured(7).toInt(), match.captured(8).toInt());
        // An impossible date such as 2023-02-30, or hour 25, gives a null QDateTime instead of a
        // rolled-over one.
        if (!day.isValid() || !time.isValid())
            return {};
        return QDateTime(day, time);
    }
    // A workbook that stores the time as a number counts days from 1899-12-30.
    static const QRegularExpression serial(QStringLiteral("^(\\d{5})(?:\\.(\\d+))?$"));
    const QRegularExpressionMatch number = serial.match(body);
    if (number.hasMatch()) {
        const int days = number.captured(1).toInt();
        // Five-digit numbers outside this range are taken as no time at all.
        if (days < 20000 || days > 80000)
            return {};
        // A missing fraction reads as "0.0". Example: 45000.5 gives half a day, 43200 seconds, so
        // noon.
        const double part = (QStringLiteral("0.") + number.captured(2) + u'0').toDouble();
        // The clamp keeps a fraction that rounds up to a whole day at 23:59:59, because
        // QTime::addSecs would wrap 86400 seconds to midnight of the same day.
        const int seconds = qBound(0, int(part * 86400.0 + 0.5), 86399);
        return QDateTime(QDate(1899, 12, 30).addDays(days), QTime(0, 0).addSecs(seconds));
    }
    return {};
}

namespace {

bool isControl(char16_t u)
{
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f);
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

} // namespace

QString cleanBillText(const QString &text, qsizetype most)
{
    // Text with no control characters that fits the length is returned as it is, with no copy and
    // no trimming.
    const bool controls = std::any_of(text.begin(), text.end(), [](QChar c) { return isControl(c.unicode()); });
    if (!controls && text.size() <= most)
        return text;
    QString clean;
    clean.reserve(qMin(text.size(), most + 1));
    for (const QChar c : text) {
        // The loop keeps one character beyond most, so the truncation below can tell that the text
        // ran long, and then stops.
        if (clean.size() > most)
            break;
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\r')
            clean.append(u' ');
        else if (!isControl(u))
            clean.append(c);
    }
    // Example with most 3 and "ab😀c": the loop stops at "ab" plus the emoji's two halves. Index 2
    // is a high surrogate, so the result is "ab".
    if (clean.size() > most) {
        // Never half of a pair that stands for one character.
        clean.truncate(clean.at(most - 1).isHighSurrogate() ? most - 1 : most);
    }
    // Only this path trims, and the trim may make the result shorter again.
    return clean.trimmed();
}

QString decodeBillText(const QByteArray &bytes, const QString &fileName, QString *encoding)
{
    if (bytes.contains('\0'))
        throw StoreError(QStringLiteral("“%1”不是文本账单（含有二进制内容）。请选择支付宝、微信支付或银行导出的 CSV 或 XLSX 文件。")
                             .arg(fileName));
    QByteArrayView body(bytes);
    const bool bom = body.startsWith("\xEF\xBB\xBF");
    if (bom)
        body = body.sliced(3);
    // Valid UTF-8 across the whole body is tried first. encoding must not be null, because both
    // successful returns write to it.
    if (body.isValidUtf8()) {
        *encoding = bom ? QStringLiteral("UTF-8 (BOM)") : QStringLiteral("UTF-8");
        return QString::fromUtf8(body);
    }
    // Each line in one encoding or the other: a line of the other kind would be read as
    // mojibake (and its amount, perhaps, as no payment), so the file is refused whole.
    int utf8Lines = 0;
    int otherLines = 0;
    int firstUtf8 = 0;
    int firstOther = 0;
    int line = 1;
    // Lines are counted from 1 after any BOM. A line of pure ASCII bytes is valid in both
    // encodings and counts in neither tally.
    for (qsizetype start = 0; start < body.size(); ++line) {
        qsizetype end = body.indexOf('\n', start);
        if (end < 0)
            end = body.size();
        const QByteArrayView text = body.sliced(start, end - start);
        if (!isAscii(text)) {
            if (text.isValidUtf8()) {
                ++utf8Lines;
                firstUtf8 = firstUtf8 ? firstUtf8 : line;
            } else {
                ++otherLines;
                firstOther = firstOther ? firstOther : line;
            }
        }
        start = end + 1;
    }
    const auto refuseLine = [&](int at, const QString &what) {
        throw StoreError(QStringLiteral("账单“%1”的第 %2 行%3，各行的编码不一致，无法确定文字的内容，没有读取这个文件。"
                                        "请选择支付宝、微信支付或银行导出的原始文件，不要先用其他软件修改或另存。")
                             .arg(fileName)
                             .arg(at)
                             .arg(what));
    };
    // Each refusal throws, so at most one of them fires. With a BOM, any line that is not UTF-8 is
    // refused. Otherwise the minority is named: 3 GB18030 lines and 1 UTF-8 line name the UTF-8
    // line, and a tie also names the UTF-8 line. GB18030 decoding is reached only when no
    // non-ASCII line is valid UTF-8.
    if (bom)
        refuseLine(firstOther, QStringLiteral("不是 UTF-8 编码的文字，而文件开头标明它是 UTF-8 编码"));
    if (utf8Lines > 0 && utf8Lines <= otherLines)
        refuseLine(firstUtf8, QStringLiteral("是 UTF-8 编码的，而文件其余部分是 GB18030 编码"));
    if (utf8Lines > otherLines)
        refuseLine(firstOther, QStringLiteral("不是 UTF-8 编码的文字，而文件其余部分是 UTF-8 编码"));
    QStringDecoder gb("GB18030");
    if (!gb.isValid())
        throw StoreError(QStringLiteral("本机的 Qt 不支持 GB18030 编码，无法读取“%1”。").arg(fileName));
    QString text = gb.decode(body);
    if (gb.hasError())
        throw StoreError(QStringLiteral("“%1”既不是 UTF-8 也不是 GB18030 编码的文本。请选择支付宝、微信支付或银行导出的原始文件。")
                             .arg(fileName));
    *encoding = QStringLiteral("GB18030");
    return text;
}

QList<BillCells> splitBillCsv(const QString &text, const QString &fileName, const BillKeepGoing &keepGoing)
{
    QList<BillCells> rows;
    BillCells row;
    QString cell;
    int line = 1;
    row.line = 1;
    bool quoted = false;       // inside quotes
    bool afterQuote = false;   // a quoted cell has closed; padding may follow before the comma
    bool cellStarted = false;  // something other than padding has been seen in this cell
    qsizetype cells = 0;
    // The cell limit counts cells across the whole file, not per row. Every cell is trimmed of
    // padding, quoted cells included, so a quoted " 5 " gives "5".
    const auto endCell = [&] {
        if (++cells > MostBillCells)
            throw StoreError(QStringLiteral("账单“%1”的单元格超过 %2 个，不像是支付宝、微信支付或银行导出的账单，没有读取它。")
                                 .arg(fileName)
                                 .arg(MostBillCells));
        row.cells.append(trimPadding(cell));
        cell.clear();
        afterQuote = false;
        cellStarted = false;
    };
    const auto endRow = [&] {
        endCell();
        rows.append(row);
        row = BillCells();
        // row.line is set after the newline has been counted, so each row records the line it
        // starts on. A quoted cell that spans lines does not move it.
        row.line = line;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // keepGoing is asked at index 0 and then every 65536 characters.
        if ((i & 0xffff) == 0 && keepGoing && !keepGoing())
            throw BillReadStopped();
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                // Inside quotes, a doubled quote is one literal quote, a newline stays in the cell
                // and only moves the line count on, and a CR is kept as text.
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
        // A blank line still ends a row, which gives a row holding one empty cell.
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
    // A last row with no trailing newline is flushed here, and text that ends in a newline adds no
    // empty row. An unclosed quote keeps what was read as the last cell.
    if (!cell.isEmpty() || !row.cells.isEmpty())
        endRow();
    return rows;
}

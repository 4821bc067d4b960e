/*
 * Builds small bill fixtures in memory for the tests: CSV text in the Alipay 2023 app layout and
 * the WeChat layout, GB18030 bytes, zip archives, and minimal workbooks. Callers build rows with
 * alipayRow and wrap them with alipayApp2023, then encode the result with gb18030. Sheet rows come
 * from wechatSheetHead plus data rows, and xlsx turns them into a workbook package through
 * zipParts. The REQUIRE_SHARED_BILL macro decides whether a test that needs a real export skips or
 * fails when that file is absent.
 */
#pragma once

// Small bills written from the documented layouts of each export, a few rows apiece.

#include <QBuffer>
#include <QByteArray>
#include <QFileInfo>
#include <QTest>
#include <QList>
#include <QString>
#include <QStringEncoder>
#include <QStringList>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace BillFixtures {

// The real exports in shared/bills sit beside the checkout where CI runs (CI=true): missing
// there, they fail the run; a clone of its own elsewhere skips the rows that read them.
#define REQUIRE_SHARED_BILL(path)                                                                          \
    do {                                                                                                   \
        if (!QFileInfo::exists(path)) {                                                                    \
            if (qgetenv("CI") != "true")                                                                   \
                QSKIP("shared/bills is not beside this checkout");                                         \
            QFAIL(qPrintable(QStringLiteral("%1 is not there: shared/bills must sit beside the checkout") \
                                 .arg(path)));                                                             \
        }                                                                                                  \
    } while (false)

inline QByteArray gb18030(const QString &text)
{
    // A fresh encoder on each call, so no encoder state carries over from one fixture to the next.
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

// The 2023 app layout: preamble, the separator naming the company, a header, padded cells, TABs after order numbers.
inline QString alipayApp2023(const QString &rows, const QString &company = QStringLiteral("支付宝（中国）网络技术有限公司"))
{
    return QStringLiteral(
               "------------------------------------------------------------------------------------\n"
               "导出信息：\n"
               "姓名：某某\n"
               "起始时间：[2023-02-01 00:00:00] 终止时间：[2023-02-28 23:59:59]\n"
               "特别提示：\n"
               "1.本回单内容可表明支付宝受理了相应支付交易申请；\n"
               "\n"
               "------------------------%1  电子客户回单------------------------\n"
               "交易时间,交易分类,交易对方,对方账号,商品说明,收/支,金额,收/付款方式,交易状态,交易订单号,商家订单号,备注,\n")
               .arg(company)
        + rows;
}

// One 2023-layout row: time, category, counterparty, goods, direction, amount, status, order.
inline QString alipayRow(const QString &time, const QString &category, const QString &party, const QString &goods,
                         const QString &direction, const QString &amount, const QString &status, const QString &order)
{
    // Every cell is padded with a space before its comma. 对方账号 is always "/", the payment method
    // is always 余额, and 备注 is a single space. The order number gets a trailing TAB, and the
    // merchant order is "M" plus the same number. For order "A1" the row reads "…,A1\t,MA1\t, ,".
    // The multi-argument arg() fills %8 twice in one pass and never rescans what it inserts.
    return QStringLiteral("%1 ,%2 ,%3 ,/ ,%4 ,%5 ,%6 ,余额 ,%7 ,%8\t,M%8\t, ,\n")
        .arg(time, category, party, goods, direction, amount, status, order);
}

inline QString wechatCsv(const QString &rows)
{
    return QStringLiteral(
               "微信支付账单明细,,,,,,,,,,\n"
               "起始时间：[2024-03-01 00:00:00] 终止时间：[2024-03-31 23:59:59],,,,,,,,,,\n"
               ",,,,,,,,,,\n"
               "----------------------微信支付账单明细列表--------------------,,,,,,,,,,\n"
               "交易时间,交易类型,交易对方,商品,收/支,金额(元),支付方式,当前状态,交易单号,商户单号,备注\n")
        + rows;
}

// A zip archive of the named parts, as a workbook's package is.
inline QByteArray zipParts(const QList<QPair<QString, QByteArray>> &parts)
{
    QByteArray bytes;
    // The archive is written straight into bytes through this buffer.
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    zip.open(QuaZip::mdCreate);
    for (const auto &[name, data] : parts) {
        QuaZipFile part(&zip);
        // Each part is opened under its own name and closed before the next one starts.
        part.open(QIODevice::WriteOnly, QuaZipNewInfo(name));
        part.write(data);
        part.close();
    }
    // The archive's bytes are complete only after this close.
    zip.close();
    return bytes;
}

// A minimal workbook: an unrelated first sheet, then Sheet1 with the rows; a cell whose
// text starts with "=" is written as a number (the 2026 amounts), every other as a shared string.
inline QByteArray xlsx(const QList<QStringList> &rows, const QString &sharedStringsOverride = QString())
{
    // Shared strings in first-use order. A cell's <v> is its index here, and repeated texts get
    // separate entries.
    QStringList strings;
    QString sheet = QStringLiteral("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>");
    for (int r = 0; r < rows.size(); ++r) {
        sheet += QStringLiteral("<row r=\"%1\">").arg(r + 1);
        for (int c = 0; c < rows.at(r).size(); ++c) {
            const QString text = rows.at(r).at(c);
            // Column letters are computed as 'A' + c, so a row may hold at most 26 cells (A to Z).
            const QString ref = QChar(u'A' + c) + QString::number(r + 1);
            // "=1.5" becomes a styled cell with no type whose value is 1.5, which a reader takes
            // as a number.
            if (text.startsWith(u'='))
                sheet += QStringLiteral("<c r=\"%1\" s=\"2\"><v>%2</v></c>").arg(ref, text.mid(1));
            else if (!text.isEmpty()) {
                // The index is taken before the append, so it equals this string's position in the
                // table.
                sheet += QStringLiteral("<c r=\"%1\" t=\"s\"><v>%2</v></c>").arg(ref).arg(strings.size());
                // Escaped here because the text is inserted as-is into <t> below.
                strings.append(text.toHtmlEscaped());
            }
        }
        sheet += QStringLiteral("</row>");
    }
    sheet += QStringLiteral("</sheetData></worksheet>");
    QString shared = QStringLiteral("<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" uniqueCount=\"%1\">")
                         .arg(strings.size());
    for (const QString &s : strings)
        shared += QStringLiteral("<si><t>%1</t></si>").arg(s);
    shared += QStringLiteral("</sst>");
    // isNull rather than isEmpty: an empty but non-null override still replaces the whole part.
    if (!sharedStringsOverride.isNull())
        shared = sharedStringsOverride;

    // The workbook's first sheet, "query", maps to an empty sheet1.xml. The rows sit in sheet2.xml
    // behind the second sheet, Sheet1.
    const QList<QPair<QString, QByteArray>> parts = {
        {QStringLiteral("xl/workbook.xml"),
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
         "<sheet name=\"query\" sheetId=\"2\" r:id=\"rId1\"/><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId2\"/>"
         "</sheets></workbook>"},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
         "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
         "</Relationships>"},
        {QStringLiteral("xl/worksheets/sheet1.xml"),
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData/></worksheet>"},
        {QStringLiteral("xl/worksheets/sheet2.xml"), sheet.toUtf8()},
        {QStringLiteral("xl/sharedStrings.xml"), shared.toUtf8()},
    };
    return zipParts(parts);
}

// The WeChat preamble and header as rows of a sheet (the 2026 preamble has one more line).
inline QList<QStringList> wechatSheetHead(bool year2026)
{
    // The period line says February 2026 whichever layout is asked for.
    QList<QStringList> rows = {{QStringLiteral("微信支付账单明细")}, {QStringLiteral("起始时间：[2026-02-01 00:00:00] 终止时间：[2026-02-28 23:59:59]")}};
    if (year2026)
        rows.append({QStringLiteral("4. 本账单中所有时间均为UTC+08:00时间")});
    // After the optional UTC line, an empty row and the separator follow. The header therefore
    // falls on row 5, or row 6 in the 2026 layout.
    rows.append(QStringList());
    rows.append({QStringLiteral("----------------------微信支付账单明细列表--------------------")});
    rows.append({QStringLiteral("交易时间"), QStringLiteral("交易类型"), QStringLiteral("交易对方"), QStringLiteral("商品"),
                 QStringLiteral("收/支"), QStringLiteral("金额(元)"), QStringLiteral("支付方式"), QStringLiteral("当前状态"),
                 QStringLiteral("交易单号"), QStringLiteral("商户单号"), QStringLiteral("备注")});
    return rows;
}

} // namespace BillFixtures

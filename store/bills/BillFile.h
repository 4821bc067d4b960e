#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

// The exports this program reads, told apart by their header rows.
enum class BillLayout {
    AlipayApp,    // 2021-2022 (data first) and 2023 on (preamble, separator, header)
    AlipayWeb,    // the old PC web export with 交易号 and 金额（元）
    WeChat,       // CSV before mid-2025, XLSX after it
    JdFinance,
    CmbDebit,
    CmbCredit,
    IcbcDebit,
    CmbDebitWeb,  // CMB's older web export: "# 招商银行交易记录", a column per direction
    Meituan,      // 美团账单: 订单金额 and 实付金额 (what was paid), 退款 and 还款 rows
};

// One data row of a bill, its cells already trimmed of the exports' padding.
struct BillRow {
    int line = 0;              // line (CSV) or row (XLSX) number in the file, for messages
    QDateTime time;            // midnight when the file gives only a day
    QString kind;              // 交易分类 / 交易类型 / 交易摘要
    QString counterparty;
    QString goods;             // 商品说明 / 商品 / 交易说明; empty when the file says "/"
    QString direction;         // 支出, 收入, 不计收支, 其他, / or empty; banks: 支出 or 收入
    qint64 units = 0;          // amount in ten-thousandths, never negative
    QString method;            // 收/付款方式, the card or balance used
    QString status;
    QString orderNo;
    QString merchantOrderNo;
    qint64 refundedUnits = 0;  // a refund the row itself reports (成功退款, 已退款(￥x))
    bool amountIsNet = false;  // the amount already has partial refunds taken off (京东金融)
    bool fullyRefunded = false;
    bool negativeZero = false; // the amount was written "-0" (or "-0.00"): a zero marked as money back
    QString refundFor;         // a refund row: the order number of its payment, where the file links them
};

struct BillFile {
    QString fileName;
    BillLayout layout = BillLayout::AlipayApp;
    QString encoding;          // UTF-8, UTF-8 (BOM), GB18030 or XLSX
    QDate periodFrom;          // the period the file says it covers, else its rows' span
    QDate periodTo;
    QList<BillRow> rows;
};

// The name a layout's payments go under in notes and in the ledger's record of imported orders.
QString billSourceName(BillLayout layout);
// "XLSX 工作簿" or "GB18030 编码", as the preview names a file's form.
QString billFormatText(const BillFile &file);
// Banks see the same payment a wallet made with their card.
bool isBankLayout(BillLayout layout);
// Whether a row pairs with wallet rows as a bank's does: a bank's rows, and Meituan's rows paid
// through Alipay or WeChat (the wallet has the same payment). Meituan's other rows are the
// wallet side to a bank that saw them.
bool pairsAsBank(BillLayout layout, const BillRow &row);

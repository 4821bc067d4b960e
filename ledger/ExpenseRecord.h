#pragma once

#include "ledger/Amount.h"

#include <QDate>
#include <QString>
#include <cmath>
#include <optional>

// The expense record's fields, in the order the table holds them.
namespace Field {
inline const QString Id = QStringLiteral("编号");
inline const QString Item = QStringLiteral("消费类型");
inline const QString Quantity = QStringLiteral("消费数量");
inline const QString Amount = QStringLiteral("消费价格");
inline const QString Day = QStringLiteral("消费时间");
inline const QString Category = QStringLiteral("消费类别");
inline const QString Note = QStringLiteral("消费备注");
}

inline constexpr int AmountScale = 10000;   // amounts are exact to 1/10000 of a yuan

// An amount read as a double (typed, or a stored REAL) in whole ten-thousandths,
// half away from zero, as the store's sums round it: 1.005 is 10050, whatever its binary form.
inline qint64 amountUnits(double amount)
{
    return std::llround(amount * AmountScale);
}

// Dates travel to and from the store as ISO text (YYYY-MM-DD), whatever the
// user's regional format, so a stored day always reads back.
QString ledgerDateText(const QDate &date);
QDate dateFromLedgerText(const QString &text);

// The general conversion of a number to text: at most 15 significant digits,
// no group separator, the user's decimal separator, no point for whole numbers.
QString numberText(double value);
// The same text for an exact amount, never through a double.
QString numberText(const Amount &amount);

// An amount as the user types it: "." or the user's decimal separator, at
// most four decimals, blanks around it allowed. Empty when it is no amount.
std::optional<double> parseAmount(const QString &text);

// An amount as typed into the windows built after the designed dialogs: the
// rules of parseAmount, and also what a Chinese input method leaves in the
// box: "12。5" (its full stop), a currency mark before it ("¥12.5", "￥12.5")
// or the word after it ("12.5元"). The designed dialogs keep parseAmount.
std::optional<double> parseEnteredAmount(const QString &text);

// A whole number with optional blanks around it (identifiers, years, months).
std::optional<qint64> parseWholeNumber(const QString &text);

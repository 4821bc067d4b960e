#pragma once

#include <QString>

// What the checks of typed values say, one wording each, so every window
// (and the phone page) refuses the same input with the same words.
namespace Notices {
inline const QString ItemEmpty = QStringLiteral("类型不能为空");
inline const QString QuantityEmpty = QStringLiteral("数量不能为空");
inline const QString AmountEmpty = QStringLiteral("价格不能为空");
inline const QString AmountNotNumber = QStringLiteral("消费价格必须是数字（例如 12 或 3.5），请改正后再试。");
inline const QString NoCurrentRecord = QStringLiteral("当前没有选中的记录。请先在列表中选中一条消费记录。");
inline const QString YearNotValid = QStringLiteral("请把年份写成 1 到 9999 之间的整数，例如 2009。");
inline const QString MonthNotValid = QStringLiteral("请把月份写成 1 到 12 之间的整数，例如 7。");
// "编号为空请填写要<whatFor>的编号"
QString identifierEmpty(const QString &whatFor);
// "编号必须是一个整数，请填写要<whatFor>的记录的编号。"
QString identifierNotWhole(const QString &whatFor);
QString noRecordWithId(qint64 id);
} // namespace Notices

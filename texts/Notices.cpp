/*
 * Fills whatFor or the id into the fixed notice wordings.
 */
#include "texts/Notices.h"

QString Notices::identifierEmpty(const QString &whatFor)
{
    return QStringLiteral("编号为空请填写要%1的编号").arg(whatFor);
}

QString Notices::identifierNotWhole(const QString &whatFor)
{
    return QStringLiteral("编号必须是一个整数，请填写要%1的记录的编号。").arg(whatFor);
}

QString Notices::noRecordWithId(qint64 id)
{
    return QStringLiteral("没有编号为 %1 的记录").arg(id);
}

/*
 * Picks the words shown for a StoreError. The error's own message wins; otherwise the stock
 * wording for its kind is used.
 */
#include "texts/StoreFailureText.h"

QString storeFailureText(const StoreError &error)
{
    // A non-empty message is returned as it is, without the detail.
    if (!error.message().isEmpty())
        return error.message();
    QString words;
    switch (error.kind()) {
    case StoreError::Busy:
        words = QStringLiteral("账本正被另一个程序或另一位家人写入。请稍等片刻再试一次。");
        break;
    case StoreError::Damaged:
        words = QStringLiteral("账本已损坏，无法读取。请用“立即备份”的副本恢复。");
        break;
    case StoreError::Refused:
        words = QStringLiteral("账本不接受这次操作，什么也没有改动。");
        break;
    case StoreError::Newer:
        words = QStringLiteral("这个账本由更新版本的本程序建立，这个版本不能使用它；账本没有被改动。请先升级本程序。");
        break;
    case StoreError::Lost:
        words = QStringLiteral("与账本服务器的连接断开了，这次操作没有完成。程序会自动重新连接，请稍后再试。");
        break;
    case StoreError::Conflict:
        words = QStringLiteral("这条记录已被别人修改或删除，你的更改没有保存。请看一下现在的记录再改。");
        break;
    case StoreError::Full:
        words = QStringLiteral("磁盘或服务器的空间已满，这次更改没有保存。请腾出空间后再试。");
        break;
    case StoreError::Missing:
        words = QStringLiteral("找不到这个账本。请检查文件或服务器地址。");
        break;
    case StoreError::Denied:
        words = QStringLiteral("账本拒绝了这位成员的连接。请检查用户名、密码和权限。");
        break;
    case StoreError::Unsupported:
        words = QStringLiteral("家庭账本还不能使用这项功能（文件账本可以），什么也没有改动。");
        break;
    case StoreError::Other:
        words = QStringLiteral("账本出错了，这次操作没有完成。");
        break;
    }
    // A trimmed detail, if not blank, goes on a new line in full-width parentheses.
    const QString detail = error.detail().trimmed();
    return detail.isEmpty() ? words : words + QStringLiteral("\n（") + detail + QStringLiteral("）");
}

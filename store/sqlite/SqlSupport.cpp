/*
 * Turns engine failures into StoreError messages and guards and binds named parameters for Qt
 * queries. throwStoreFailure reduces the native code to its primary code, lets explain choose a
 * message by code and then by words in the engine text, and appends the engine text. bindAll runs
 * refuseUnsavableTexts over every value before binding any of them, so a refused text leaves the
 * query unbound.
 */
#include "store/sqlite/SqlSupport.h"

#include "store/api/StoreError.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// Codes are matched first; the engine text is searched only for codes with no case of their own,
// and an unmatched failure gets the general message.
QString explain(int code, const QString &engineText, const QString &file)
{
    switch (code) {
    case 5:   // SQLITE_BUSY
    case 6:   // SQLITE_LOCKED
        return QStringLiteral("账本文件 %1 正被其他程序占用，等待后仍未释放，这次操作没有执行。请关闭占用它的程序后再试。").arg(file);
    case 8:   // SQLITE_READONLY
        return QStringLiteral("账本文件 %1 是只读的，无法保存更改，这次操作没有执行。请检查文件及其所在文件夹的写入权限。").arg(file);
    case 13:  // SQLITE_FULL
        return QStringLiteral("磁盘空间已满，无法保存更改，这次操作没有执行，原有记录不受影响。请腾出磁盘空间后再试。");
    case 10:  // SQLITE_IOERR
        return QStringLiteral("读写账本文件 %1 时出错，这次操作没有执行。请检查磁盘和文件权限后再试。").arg(file);
    case 11:  // SQLITE_CORRUPT
        return QStringLiteral("账本文件 %1 已损坏，无法读取。请用备份的账本文件替换它。").arg(file);
    case 26:  // SQLITE_NOTADB
        return QStringLiteral("文件 %1 不是本程序的账本文件（SQLite 数据库），无法打开。请换成正确的账本，或用 ledgerine-init 新建一个。").arg(file);
    case 14:  // SQLITE_CANTOPEN
        return QStringLiteral("无法打开账本文件 %1（文件夹 %2）。请检查文件是否存在以及访问权限。")
            .arg(file, QDir::toNativeSeparators(QDir::currentPath()));
    case 19:  // SQLITE_CONSTRAINT
        return QStringLiteral("账本拒绝了这条记录：价格必须是数字，日期必须是有效的日期。请改正后再试。");
    default:
        break;
    }
    if (engineText.contains(QLatin1String("no such table")))
        return QStringLiteral("文件 %1 中没有记帐表 qian，它不是本程序的账本。请换成正确的账本，或用 ledgerine-init 新建一个。").arg(file);
    if (engineText.contains(QLatin1String("no such column")))
        return QStringLiteral("账本文件 %1 的记帐表 qian 缺少所需的字段，无法使用。请换成正确的账本，或用 ledgerine-init 新建一个。").arg(file);
    if (engineText.contains(QLatin1String("integer overflow")))
        return QStringLiteral("合计金额超出了可计算的范围。");
    return QStringLiteral("账本操作失败，这次操作没有执行。");
}

} // namespace

void throwStoreFailure(const QSqlError &error, const QString &fileName)
{
    // The low byte turns an extended code into its primary one: 1555 & 0xff is 19, the constraint
    // case. An empty or non-numeric native code gives 0 and falls to the text checks.
    const int code = error.nativeErrorCode().toInt() & 0xff;
    QString engineText = error.databaseText();
    // The driver's text is used only when the engine gave none.
    if (engineText.isEmpty())
        engineText = error.driverText();
    QString message = explain(code, engineText, fileName);
    // The engine's text goes on its own line in parentheses; with no text the message ends with
    // explain's sentence.
    if (!engineText.isEmpty())
        message += QStringLiteral("\n(%1)").arg(engineText);
    throw StoreError(message);
}

void refuseUnsavableTexts(const QVariantMap &parameters)
{
    // Checks every value in the map, including any the statement does not use; only QString values
    // are checked.
    for (const QVariant &value : parameters) {
        // The engine would merge half a surrogate pair with the next character
        // ("a\uD83Db" became "a👢"): refuse such a text rather than store or seek another one.
        if (value.typeId() == QMetaType::QString && !value.toString().isValidUtf16())
            throw StoreError(QStringLiteral("输入的文字中有无法保存的字符（可能是粘贴时只带上了半个表情符号），"
                                            "这次操作没有执行。请删去这些字符后再试。"));
    }
}

void bindAll(QSqlQuery &query, const QVariantMap &parameters)
{
    refuseUnsavableTexts(parameters);
    // Binds every key in the map, whether or not the statement names it.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        query.bindValue(QLatin1Char(':') + it.key(), it.value());
}

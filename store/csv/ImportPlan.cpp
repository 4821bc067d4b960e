#include "store/csv/ImportPlan.h"

#include "store/csv/CsvFormat.h"
#include "store/engine/StoreError.h"

#include <QDir>
#include <QFile>

ImportPlan readImportFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError(QStringLiteral("无法读取文件 %1，没有导入任何记录。请检查文件是否存在以及读取权限。\n(%2)")
                             .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw StoreError(QStringLiteral("读取文件 %1 时出错，没有导入任何记录。\n(%2)")
                             .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return readImportBytes(bytes, fileName);
}

ImportPlan readImportBytes(const QByteArray &bytes, const QString &fileName)
{
    ImportPlan plan;
    plan.fileName = fileName;
    const Csv::DecodedText decoded = Csv::decode(bytes);
    if (decoded.encoding.isEmpty())
        throw StoreError(QStringLiteral("文件 %1 既不是 UTF-8 也不是 GB18030 编码的文字，没有导入任何记录。"
                                        "请在表格程序中把它另存为 CSV（UTF-8）后再试。")
                             .arg(QDir::toNativeSeparators(fileName)));
    plan.encoding = decoded.encoding;
    const QList<Csv::Record> records = Csv::records(decoded.text);
    const QStringList header = Csv::headerFields();
    if (records.isEmpty() || records.first().line != 1 || records.first().fields != header)
        throw StoreError(QStringLiteral("文件 %1 的第一行不是导出时的标题行“%2”，无法确定各列的含义，没有导入任何记录。")
                             .arg(QDir::toNativeSeparators(fileName), header.join(QLatin1Char(','))));

    plan.rows.reserve(records.size() - 1);
    for (qsizetype at = 1; at < records.size(); ++at) {
        const Csv::Record &record = records.at(at);
        if (record.unclosedQuote) {
            plan.refused.append({record.line, QStringLiteral("引号没有配对，从这一行到文件末尾都无法读取")});
            continue;
        }
        if (record.fields.size() != Csv::FieldCount) {
            plan.refused.append({record.line, QStringLiteral("应有 %1 个字段，这一行有 %2 个")
                                                  .arg(Csv::FieldCount).arg(record.fields.size())});
            continue;
        }
        QString reason;
        const std::optional<qint64> amount = Csv::amount(record.fields.at(3), &reason);
        const QDate day = reason.isEmpty() ? Csv::day(record.fields.at(4), &reason) : QDate();
        if (!reason.isEmpty()) {
            plan.refused.append({record.line, reason});
            continue;
        }
        // The file's 编号 is ignored: the store numbers every new record itself.
        plan.rows.append({record.line, Csv::unguarded(record.fields.at(1)), Csv::unguarded(record.fields.at(2)),
                          *amount, day, Csv::unguarded(record.fields.at(5)), Csv::unguarded(record.fields.at(6))});
    }
    return plan;
}

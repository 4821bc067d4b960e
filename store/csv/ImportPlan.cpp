#include "store/csv/ImportPlan.h"

#include "store/csv/CsvFormat.h"
#include "store/api/StoreError.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace {

constexpr qint64 ReadChunk = 1 << 20;

QString shownName(const QString &fileName)
{
    return QDir::toNativeSeparators(fileName);
}

bool isAscii(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

// A control character other than tab and the line breaks a quoted field may hold.
bool hasControl(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\r' && u != u'\n') || u == 0x7f)
            return true;
    }
    return false;
}

class Reader
{
public:
    Reader(QIODevice &device, qint64 size, const QString &fileName, const ReadProgress &progress)
        : m_device(device), m_size(size), m_fileName(fileName), m_progress(progress)
    {
        m_plan.fileName = fileName;
    }

    ImportPlan read()
    {
        QByteArray pending;   // the start of a line whose end is not read yet
        qint64 done = 0;
        for (;;) {
            const QByteArray chunk = m_device.read(ReadChunk);
            if (chunk.isEmpty() && m_device.atEnd())
                break;
            if (chunk.isEmpty())
                throw StoreError(QStringLiteral("读取文件 %1 时出错，没有导入任何记录。\n(%2)")
                                     .arg(shownName(m_fileName), m_device.errorString()));
            done += chunk.size();
            pending += chunk;
            qsizetype start = 0;
            for (qsizetype end; (end = pending.indexOf('\n', start)) >= 0; start = end + 1)
                line(QByteArrayView(pending).sliced(start, end + 1 - start));
            pending.remove(0, start);
            if (m_progress && !m_progress(done, m_size)) {
                m_plan.stopped = true;
                return std::move(m_plan);
            }
        }
        if (!pending.isEmpty())
            line(pending);
        finish();
        return std::move(m_plan);
    }

private:
    // One line of the file, its line break included: checked in the file's
    // encoding, decoded, and added to the record it belongs to.
    void line(QByteArrayView bytes)
    {
        ++m_line;
        if (m_line == 1)
            chooseEncoding(bytes);
        QString text;
        if (m_utf8) {
            if (!bytes.isValidUtf8())
                refuseEncoding(QStringLiteral("不是 UTF-8 编码的文字（或在一个字的中间被截断）"));
            text = QString::fromUtf8(bytes);
        } else {
            // A line that reads as UTF-8 in a GB18030 file would be stored as mojibake.
            if (!isAscii(bytes) && bytes.isValidUtf8())
                refuseEncoding(QStringLiteral("是 UTF-8 编码的，而文件其余部分是 GB18030 编码"));
            QStringDecoder gb18030("GB18030", QStringDecoder::Flag::Stateless);
            text = gb18030.decode(bytes);
            if (gb18030.hasError())
                refuseEncoding(QStringLiteral("不是 GB18030 编码的文字（或在一个字的中间被截断）"));
        }
        if (m_record.isEmpty())
            m_recordLine = m_line;
        m_record += text;
        if (!m_anyText && !text.trimmed().isEmpty())
            m_anyText = true;
        // The record is whole at a line break outside a quoted field.
        if (!scanQuotes(text))
            record();
    }

    // Follows the quoting as the parser reads it (a quote opens a field only at
    // its start; "" inside is one quote); true while a quoted field stays open.
    bool scanQuotes(const QString &text)
    {
        for (const QChar c : text) {
            if (m_inQuoted) {
                if (c == QLatin1Char('"'))
                    m_inQuoted = false, m_quoteClosed = true;
            } else if (c == QLatin1Char('"')) {
                // Right after a closing quote it is the second of a "" pair.
                m_inQuoted = m_atFieldStart || m_quoteClosed;
                m_quoteClosed = false;
                m_atFieldStart = false;
            } else {
                m_quoteClosed = false;
                m_atFieldStart = c == QLatin1Char(',') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
            }
        }
        return m_inQuoted;
    }

    void chooseEncoding(QByteArrayView &bytes)
    {
        if (bytes.startsWith("\xEF\xBB\xBF")) {
            bytes = bytes.sliced(3);
            m_utf8 = true;
        } else {
            // The header row decides: the export writes it in UTF-8, a spreadsheet may save it in GB18030.
            m_utf8 = bytes.isValidUtf8();
        }
        if (!m_utf8 && !QStringDecoder("GB18030").isValid())
            m_utf8 = true;
        m_plan.encoding = m_utf8 ? QStringLiteral("UTF-8") : QStringLiteral("GB18030");
    }

    [[noreturn]] void refuseEncoding(const QString &what)
    {
        throw StoreError(QStringLiteral("文件 %1 的第 %2 行%3，没有导入任何记录。各行的编码不一致时无法确定文字的内容；"
                                        "请在表格程序中把整个文件另存为 CSV（UTF-8）后再试。")
                             .arg(shownName(m_fileName)).arg(m_line).arg(what));
    }

    void record()
    {
        const QList<Csv::Record> found = Csv::records(m_record);
        m_record.clear();
        m_inQuoted = false;
        m_quoteClosed = false;
        m_atFieldStart = true;
        for (Csv::Record record : found) {
            record.line += m_recordLine - 1;
            take(record);
        }
    }

    void take(const Csv::Record &record)
    {
        if (!m_headerSeen) {
            const QStringList header = Csv::headerFields();
            if (record.line != 1 || record.fields != header)
                throw StoreError(QStringLiteral("文件 %1 的第一行不是导出时的标题行“%2”，无法确定各列的含义，没有导入任何记录。")
                                     .arg(shownName(m_fileName), header.join(QLatin1Char(','))));
            m_headerSeen = true;
            return;
        }
        if (record.unclosedQuote) {
            refuse(record.line, QStringLiteral("引号没有配对，从这一行到文件末尾都无法读取"));
            return;
        }
        if (record.fields.size() != Csv::FieldCount) {
            refuse(record.line, QStringLiteral("应有 %1 个字段，这一行有 %2 个").arg(Csv::FieldCount).arg(record.fields.size()));
            return;
        }
        const QStringList names = Csv::headerFields();
        for (int field = 0; field < Csv::FieldCount; ++field) {
            const QString &text = record.fields.at(field);
            if (text.size() > LongestField) {
                refuse(record.line, QStringLiteral("“%1”有 %2 个字符，超过了 %3 个")
                                        .arg(names.at(field)).arg(text.size()).arg(LongestField));
                return;
            }
            // Text after a NUL is invisible to 查找 and to the engine's length().
            if (hasControl(text)) {
                refuse(record.line, QStringLiteral("“%1”含有控制字符（如 NUL），这样的文字存入账本后查找不到").arg(names.at(field)));
                return;
            }
        }
        QString reason;
        bool ambiguous = false;
        const std::optional<qint64> amount = Csv::amount(record.fields.at(3), &reason, !m_utf8, &ambiguous);
        if (ambiguous) {
            // Decided at the end, once the file has shown which decimal point it uses.
            m_ambiguous.append(record);
            return;
        }
        accept(record, amount, reason);
    }

    void accept(const Csv::Record &record, std::optional<qint64> amount, QString reason)
    {
        const QDate day = reason.isEmpty() ? Csv::day(record.fields.at(4), &reason) : QDate();
        if (!reason.isEmpty()) {
            refuse(record.line, reason);
            return;
        }
        if (record.fields.at(3).contains(QLatin1Char('.')))
            m_pointSeen = true;
        // The file's 编号 is ignored: the store numbers every new record itself.
        m_plan.rows.append({record.line, shared(Csv::unguarded(record.fields.at(1))), shared(Csv::unguarded(record.fields.at(2))),
                            *amount, day, shared(Csv::unguarded(record.fields.at(5))), shared(Csv::unguarded(record.fields.at(6)))});
    }

    // Items, quantities, categories and notes repeat from row to row: one
    // copy of each text is kept, so millions of rows hold each only once.
    QString shared(const QString &text)
    {
        if (text.isEmpty())
            return text;
        const auto found = m_texts.constFind(text);
        if (found != m_texts.cend())
            return *found;
        if (m_texts.size() < MostSharedTexts)
            m_texts.insert(text);
        return text;
    }

    void refuse(int line, const QString &reason)
    {
        m_plan.refused.append({line, reason});
    }

    void finish()
    {
        if (!m_record.isEmpty())   // a quote that never closes
            record();
        if (!m_anyText)
            throw StoreError(QStringLiteral("文件 %1 是空的，没有可以导入的记录。请选择导出的 CSV 文件。").arg(shownName(m_fileName)));
        if (!m_headerSeen)
            throw StoreError(QStringLiteral("文件 %1 的第一行不是导出时的标题行“%2”，无法确定各列的含义，没有导入任何记录。")
                                 .arg(shownName(m_fileName), Csv::headerFields().join(QLatin1Char(','))));
        if (m_ambiguous.isEmpty())
            return;
        // "1,000" is a thousand where the file writes its decimals with "." (or a
        // GB18030 spreadsheet wrote it); where a decimal comma is possible it is refused.
        for (const Csv::Record &record : std::as_const(m_ambiguous)) {
            QString reason;
            const std::optional<qint64> amount = Csv::amount(record.fields.at(3), &reason, m_pointSeen);
            accept(record, amount, reason);
        }
        auto byLine = [](const auto &a, const auto &b) { return a.line < b.line; };
        std::stable_sort(m_plan.rows.begin(), m_plan.rows.end(), byLine);
        std::stable_sort(m_plan.refused.begin(), m_plan.refused.end(), byLine);
    }

    QIODevice &m_device;
    qint64 m_size;
    QString m_fileName;
    ReadProgress m_progress;
    ImportPlan m_plan;
    int m_line = 0;
    bool m_utf8 = true;
    bool m_headerSeen = false;
    bool m_pointSeen = false;
    bool m_anyText = false;
    QString m_record;
    int m_recordLine = 0;
    bool m_inQuoted = false;
    bool m_quoteClosed = false;
    bool m_atFieldStart = true;
    QList<Csv::Record> m_ambiguous;
    static constexpr qsizetype MostSharedTexts = 200000;
    QSet<QString> m_texts;
};

} // namespace

ImportPlan readImportFile(const QString &fileName, const ReadProgress &progress)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError(QStringLiteral("无法读取文件 %1，没有导入任何记录。请检查文件是否存在以及读取权限。\n(%2)")
                             .arg(shownName(fileName), file.errorString()));
    return Reader(file, file.size(), fileName, progress).read();
}

ImportPlan readImportBytes(const QByteArray &bytes, const QString &fileName)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return Reader(buffer, bytes.size(), fileName, {}).read();
}

/*
 * Reads the sheets of an XLSX workbook held in memory into rows of cell text, with every step
 * bounded by the caller's Limits. Archive opens the zip and inflates one part at a time, counting
 * bytes per part and in total. readSheets reads the workbook's relationships to map ids to parts
 * and find the shared strings, then the workbook for the sheet names in order, then the shared
 * strings table, and then each sheet through readSheet. A single Expansion is shared by all
 * sheets, so the row, cell and character limits apply to the workbook as a whole. Each exceeded
 * limit or malformed part throws StoreError through refuse, and a stop throws BillReadStopped.
 */
#include "store/bills/XlsxReader.h"

#include "store/api/StoreError.h"

#include <QBuffer>
#include <QHash>
#include <QXmlStreamReader>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

namespace {

[[noreturn]] void refuse(const QString &fileName, const QString &why)
{
    throw StoreError(QStringLiteral("无法读取 XLSX 账单“%1”：%2。请选择微信支付导出的原始 XLSX 文件。").arg(fileName, why));
}

class Archive
{
public:
    // m_buffer is declared before m_zip, so it exists when the zip is given its address. The
    // buffer points at the caller's bytes, which must outlive the archive. The entry count is
    // checked before any part is inflated.
    Archive(const QByteArray &bytes, const QString &fileName, const XlsxReader::Limits &limits, const BillKeepGoing &keepGoing)
        : m_buffer(const_cast<QByteArray *>(&bytes)), m_zip(&m_buffer), m_fileName(fileName), m_limits(limits),
          m_keepGoing(keepGoing)
    {
        if (!m_zip.open(QuaZip::mdUnzip))
            refuse(fileName, QStringLiteral("文件不是完整的 XLSX（zip）压缩包"));
        if (m_zip.getEntriesCount() > limits.entries)
            refuse(fileName, QStringLiteral("压缩包内文件过多"));
    }

    // This also makes name the current entry. read selects its own entry again, so the two may be
    // called in any order.
    bool has(const QString &name) { return m_zip.setCurrentFile(name); }

    // The inflated part, refused as soon as it passes the limit.
    QByteArray read(const QString &name, qint64 limit)
    {
        if (!m_zip.setCurrentFile(name))
            refuse(m_fileName, QStringLiteral("缺少 %1").arg(name));
        QuaZipFileInfo64 info;
        // The size the entry declares is checked first, but it is the running count below that
        // bounds the bytes actually read.
        if (m_zip.getCurrentFileInfo(&info) && qint64(info.uncompressedSize) > limit)
            refuse(m_fileName, QStringLiteral("%1 过大").arg(name));
        QuaZipFile part(&m_zip);
        if (!part.open(QIODevice::ReadOnly))
            refuse(m_fileName, QStringLiteral("%1 已损坏").arg(name));
        QByteArray data;
        char chunk[65536];
        for (;;) {
            // keepGoing is asked before each 64 KiB chunk.
            if (m_keepGoing && !m_keepGoing())
                throw BillReadStopped();
            const qint64 got = part.read(chunk, sizeof chunk);
            if (got < 0)
                refuse(m_fileName, QStringLiteral("%1 已损坏或不完整").arg(name));
            if (got == 0)
                break;
            if (data.size() + got > limit)
                refuse(m_fileName, QStringLiteral("%1 解压后过大").arg(name));
            // m_inflated adds up every part read through this archive, so the total limit applies
            // to the workbook, not to each part.
            m_inflated += got;
            if (m_inflated > m_limits.totalBytes)
                refuse(m_fileName, QStringLiteral("解压后的内容过大"));
            data.append(chunk, got);
        }
        part.close();
        // Closing the entry reports a failed check of its content as a zip error, and the part is
        // refused even though all its bytes were read.
        if (part.getZipError() != UNZ_OK)
            refuse(m_fileName, QStringLiteral("%1 校验失败").arg(name));
        return data;
    }

private:
    QBuffer m_buffer;
    QuaZip m_zip;
    QString m_fileName;
    XlsxReader::Limits m_limits;
    BillKeepGoing m_keepGoing;
    qint64 m_inflated = 0;
};

// What the sheets read so far have expanded to, against the limits.
struct Expansion {
    qint64 rows = 0;
    qint64 cells = 0;
    qint64 characters = 0;
};

// Asked every few thousand XML tokens: often enough for a stop within a fraction of a second.
void checkIn(qint64 &tokens, const BillKeepGoing &keepGoing)
{
    // The mask makes this every 4096 tokens, counted separately for each XML document.
    if ((++tokens & 0xfff) == 0 && keepGoing && !keepGoing())
        throw BillReadStopped();
}

// "F19" -> 5; the letters only.
int columnOf(QStringView reference)
{
    // Example: "AA1" gives 27, so column 26. A reference that starts with no capital letter gives
    // -1, which readSheet refuses. Past 100000 the loop stops, leaving a column that the limit
    // refuses.
    int column = 0;
    for (const QChar c : reference) {
        if (c < u'A' || c > u'Z')
            break;
        column = column * 26 + (c.unicode() - u'A' + 1);
        if (column > 100000)
            break;
    }
    return column - 1;
}

QString partPath(const QString &target)
{
    // Targets are relative to xl/ unless absolute: "worksheets/sheet1.xml" becomes
    // "xl/worksheets/sheet1.xml", and "/xl/worksheets/sheet1.xml" loses its leading slash.
    if (target.startsWith(u'/'))
        return target.mid(1);
    return QStringLiteral("xl/") + target;
}

void checkXml(const QXmlStreamReader &xml, const QString &fileName, const QString &part)
{
    if (xml.hasError())
        refuse(fileName, QStringLiteral("%1 不是有效的 XML（%2）").arg(part, xml.errorString()));
}

QStringList readSharedStrings(const QByteArray &data, const QString &fileName, const XlsxReader::Limits &limits,
                              const BillKeepGoing &keepGoing)
{
    QStringList strings;
    QXmlStreamReader xml(data);
    QString current;
    bool inItem = false;
    int phoneticDepth = 0;
    qint64 tokens = 0;
    while (!xml.atEnd()) {
        checkIn(tokens, keepGoing);
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"sst") {
                // uniqueCount lets a large table be refused early. The count checked on each item
                // below still applies when the attribute is missing or too low.
                if (xml.attributes().value(QLatin1StringView("uniqueCount")).toLongLong() > limits.sharedStrings)
                    refuse(fileName, QStringLiteral("共享字符串表过大"));
            } else if (xml.name() == u"si") {
                inItem = true;
                current.clear();
            } else if (xml.name() == u"rPh") {
                // The depth count skips every t inside phonetic runs, nested or not.
                ++phoneticDepth;   // reading aids, not the cell's text
            } else if (xml.name() == u"t" && inItem && phoneticDepth == 0) {
                // Each t of an item is appended, so the runs of rich text join into one string.
                current += xml.readElementText();
            }
        } else if (xml.isEndElement()) {
            if (xml.name() == u"si") {
                inItem = false;
                strings.append(current);
                if (strings.size() > limits.sharedStrings)
                    refuse(fileName, QStringLiteral("共享字符串表过大"));
            } else if (xml.name() == u"rPh") {
                --phoneticDepth;
            }
        }
    }
    checkXml(xml, fileName, QStringLiteral("共享字符串表"));
    return strings;
}

XlsxReader::Sheet readSheet(const QByteArray &data, const QStringList &strings, const QString &fileName,
                            const XlsxReader::Limits &limits, Expansion &expansion, const BillKeepGoing &keepGoing)
{
    XlsxReader::Sheet sheet;
    QXmlStreamReader xml(data);
    QStringList row;
    int rowNumber = 0;
    int column = 0;
    QString type;
    qint64 tokens = 0;
    while (!xml.atEnd()) {
        checkIn(tokens, keepGoing);
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"row") {
                row.clear();
                column = 0;
                const int given = xml.attributes().value(QLatin1StringView("r")).toInt();
                // A row with no usable r number follows the previous one.
                rowNumber = given > 0 ? given : rowNumber + 1;
            } else if (xml.name() == u"c") {
                const QStringView reference = xml.attributes().value(QLatin1StringView("r"));
                // A cell with no r takes the column after the previous cell, since each closing c
                // moves the column on.
                if (!reference.isEmpty())
                    column = columnOf(reference);
                if (column < 0 || column >= limits.columns)
                    refuse(fileName, QStringLiteral("工作表的列数过多"));
                // type is read again for each cell. A missing t attribute gives an empty type, so
                // the value is kept as written.
                type = xml.attributes().value(QLatin1StringView("t")).toString();
            } else if (xml.name() == u"v" || (xml.name() == u"t" && type == u"inlineStr")) {
                // The text of child elements is included, and each t run of an inline string adds
                // to the same cell.
                QString value = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                if (type == u"s") {
                    const qsizetype index = value.toLongLong();
                    if (index < 0 || index >= strings.size())
                        refuse(fileName, QStringLiteral("单元格引用了不存在的共享字符串"));
                    value = strings.at(index);
                }
                // Counted before anything is kept: a cell in column IV is 256 cells of the row.
                expansion.cells += qMax<qsizetype>(0, column + 1 - row.size());
                expansion.characters += value.size();
                if (expansion.cells > limits.cells)
                    refuse(fileName, QStringLiteral("工作表展开后的单元格过多"));
                if (expansion.characters > limits.cellCharacters)
                    refuse(fileName, QStringLiteral("工作表展开后的文字过多"));
                // Columns between the last kept cell and this one are filled with empty strings,
                // so a value's list index equals its column.
                while (row.size() <= column)
                    row.append(QString());
                row[column] += value;
            }
        } else if (xml.isEndElement()) {
            if (xml.name() == u"c") {
                ++column;
            } else if (xml.name() == u"row") {
                if (++expansion.rows > limits.rows)
                    refuse(fileName, QStringLiteral("工作表的行数过多"));
                // rowNumbers runs in parallel with rows and holds each row's number in the sheet,
                // so gaps in the numbering stay visible. A row with no values is still kept, as an
                // empty list.
                sheet.rowNumbers.append(rowNumber);
                sheet.rows.append(row);
            }
        }
    }
    checkXml(xml, fileName, QStringLiteral("工作表"));
    return sheet;
}

} // namespace

QList<XlsxReader::Sheet> XlsxReader::readSheets(const QByteArray &bytes, const QString &fileName, const Limits &limits,
                                                const BillKeepGoing &keepGoing)
{
    Archive archive(bytes, fileName, limits, keepGoing);

    // The workbook names its sheets; its relationships say which part holds each.
    QHash<QString, QString> targets;
    // This default path is replaced by whatever part the relationships name as shared strings.
    QString sharedStringsPart = QStringLiteral("xl/sharedStrings.xml");
    {
        QXmlStreamReader xml(archive.read(QStringLiteral("xl/_rels/workbook.xml.rels"), limits.partBytes));
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"Relationship") {
                // Every relationship is kept by its Id, not only the worksheets; the workbook's
                // sheet entries choose among them.
                const QString target = partPath(xml.attributes().value(QLatin1StringView("Target")).toString());
                targets.insert(xml.attributes().value(QLatin1StringView("Id")).toString(), target);
                if (xml.attributes().value(QLatin1StringView("Type")).endsWith(u"/sharedStrings"))
                    sharedStringsPart = target;
            }
        }
        checkXml(xml, fileName, QStringLiteral("workbook.xml.rels"));
    }
    QList<QPair<QString, QString>> sheets;   // name, part
    {
        QXmlStreamReader xml(archive.read(QStringLiteral("xl/workbook.xml"), limits.partBytes));
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"sheet") {
                // The sheet's id is read from the relationships namespace, and a sheet whose id
                // names no relationship is skipped.
                const QString id = xml.attributes().value(QLatin1StringView("http://schemas.openxmlformats.org/officeDocument/2006/relationships"), QLatin1StringView("id")).toString();
                if (targets.contains(id))
                    sheets.append({xml.attributes().value(QLatin1StringView("name")).toString(), targets.value(id)});
                if (sheets.size() > limits.sheets)
                    refuse(fileName, QStringLiteral("工作簿里的工作表过多"));
            }
        }
        checkXml(xml, fileName, QStringLiteral("workbook.xml"));
    }
    if (sheets.isEmpty())
        refuse(fileName, QStringLiteral("工作簿里没有工作表"));

    QStringList strings;
    // Shared strings are optional. Without them, any cell of type s is refused as pointing to a
    // string that does not exist.
    if (archive.has(sharedStringsPart))
        strings = readSharedStrings(archive.read(sharedStringsPart, limits.sharedStringBytes), fileName, limits, keepGoing);

    QList<Sheet> result;
    Expansion expansion;
    // Sheets are read one at a time in workbook order, and each is inflated only when its turn
    // comes.
    for (const auto &[name, part] : sheets) {
        Sheet sheet = readSheet(archive.read(part, limits.partBytes), strings, fileName, limits, expansion, keepGoing);
        sheet.name = name;
        // The export's own sheet is Sheet1; a workbook resaved with extra sheets keeps it first.
        if (name == u"Sheet1")
            result.prepend(sheet);
        else
            result.append(sheet);
    }
    return result;
}

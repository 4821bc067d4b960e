/*
 * Feeds every input box of Form2, Form3, Form5, Form6 and Form8 with each of the hostile texts,
 * one row at a time, on a fresh three-record TestLedger. Each row first fills all dialogs with
 * sound values, then puts the hostile text in one box and clicks the button that acts on that box.
 * The expected message boxes, grid ids and read-back field depend on the form and box. The row
 * ends by checking that qian holds exactly the expected rows, passes integrity_check and still
 * exists.
 */
#include "support/TestLedger.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/common/TypedValues.h"
#include "ledger/ExpenseRecord.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"
#include "ui_Unit3.h"
#include "ui_Unit5.h"
#include "ui_Unit6.h"
#include "ui_Unit8.h"

#include <QAbstractItemModel>
#include <QTest>
#include <algorithm>

// Every input box of every dialog is fed texts that try to take over a statement,
// break an encoding or swamp the program: the table stays whole, only the record
// meant changes, and what was stored reads back as it went in.
namespace {

// Text that must appear in the last error report when a value is refused as unsavable.
const QString UnsavableText = QStringLiteral("无法保存的字符");

struct HostileValue {
    const char *name;
    QString text;
    QString trimmed;   // as the modify dialog trims it: blanks and control characters off both ends
};

// Joins the pieces; together with code it places single UTF-16 units, including NUL and lone
// surrogates, by their value.
QString withCode(std::initializer_list<QString> pieces)
{
    QString joined;
    for (const QString &piece : pieces)
        joined += piece;
    return joined;
}

// One UTF-16 unit with no check, so 0xd83d alone yields a lone surrogate.
QString code(char16_t unit)
{
    return QString(QChar(unit));
}

// trimmed differs from text only where blanks or control characters sit at an end. NUL, 1, " 包子 ",
// 31 and NUL become "包子", and a text of only blanks becomes a null QString.
QList<HostileValue> hostileValues()
{
    const QString nul = code(0);
    const QString drop = QStringLiteral("; DROP TABLE qian; --");
    return {
        {"double quotes", QStringLiteral("说\"好\"的 \"x"), QStringLiteral("说\"好\"的 \"x")},
        {"single quotes", QStringLiteral("it's 'x' ''"), QStringLiteral("it's 'x' ''")},
        {"a drop after a single quote", "'" + drop, "'" + drop},
        {"a drop after a double quote", "\"" + drop, "\"" + drop},
        {"a drop", drop, drop},
        {"an always-true condition", QStringLiteral("1 or 1=1"), QStringLiteral("1 or 1=1")},
        {"a quoted always-true condition", QStringLiteral("' or '1'='1"), QStringLiteral("' or '1'='1")},
        {"a number and a second statement", QStringLiteral("2; delete from qian"),
         QStringLiteral("2; delete from qian")},
        {"a percent sign", QStringLiteral("%"), QStringLiteral("%")},
        {"an underscore", QStringLiteral("_"), QStringLiteral("_")},
        {"backslashes", QStringLiteral("C:\\账本\\ \\\\ \\' \\n"), QStringLiteral("C:\\账本\\ \\\\ \\' \\n")},
        {"parameter-like words", QStringLiteral(":LX :id ? @p $1"), QStringLiteral(":LX :id ? @p $1")},
        {"a NUL inside", withCode({"前", nul, "后"}), withCode({"前", nul, "后"})},
        {"control characters inside", withCode({"a", code(1), "b", code(7), "c", code(27), "d", code(127)}),
         withCode({"a", code(1), "b", code(7), "c", code(27), "d", code(127)})},
        {"tabs and line breaks inside", QStringLiteral("一\t二\r\n三"), QStringLiteral("一\t二\r\n三")},
        {"NUL and control characters around", withCode({nul, code(1), " 包子 ", code(31), nul}),
         QStringLiteral("包子")},
        {"only blanks and line breaks", QStringLiteral("\t\r\n \v"), QString()},
        {"a 100,000-character text", QString(100000, QChar(0x8bb0)), QString(100000, QChar(0x8bb0))},
        {"a 100,000-digit number", QString(100000, QLatin1Char('9')), QString(100000, QLatin1Char('9'))},
        {"right-to-left marks", withCode({code(0x202e), "abc", code(0x200f), "123", code(0x202c)}),
         withCode({code(0x202e), "abc", code(0x200f), "123", code(0x202c)})},
        {"emoji", QStringLiteral("🍎👨‍👩‍👧🏳️‍🌈"), QStringLiteral("🍎👨‍👩‍👧🏳️‍🌈")},
        {"a lone high surrogate inside", withCode({"a", code(0xd83d), "b"}), withCode({"a", code(0xd83d), "b"})},
        {"a lone low surrogate at the end", withCode({"x", code(0xdc00)}), withCode({"x", code(0xdc00)})},
        {"surrogates in the wrong order", withCode({code(0xde00), code(0xd83d)}),
         withCode({code(0xde00), code(0xd83d)})},
        {"a full-width condition", QStringLiteral("１２　ｏｒ　１＝１"), QStringLiteral("１２　ｏｒ　１＝１")},
        {"Arabic-Indic digits", QStringLiteral("٣"), QStringLiteral("٣")},
        {"a number with an exponent", QStringLiteral("1e3"), QStringLiteral("1e3")},
        {"a hexadecimal number", QStringLiteral("0x10"), QStringLiteral("0x10")},
        {"not a number", QStringLiteral("NaN"), QStringLiteral("NaN")},
    };
}

// The sound values of the add dialog, in the table's field order (the day apart).
const QStringList AddEntry{"西瓜", "1个", "8.5", "食品费用", "水果"};
// The modify dialog rewrites record 2.
const QStringList ModifyEntry{"红苹果", "3斤", "25.5", "其他费用", "早饭"};

// Ordered by 编号, so the comparison with expected does not depend on the stored order.
QList<QVariantList> everything(TestLedger &ledger)
{
    return ledger.query(QStringLiteral("SELECT * FROM qian ORDER BY 编号"));
}

// What the program itself reads back for one field of one listed record.
QString listedField(qint64 id, const QString &field)
{
    // Makes the record's row current so that fieldByName reads that record; an unlisted id returns
    // a text that makes the comparison fail readably.
    for (int row = 0; row < Form1->qry1.rowCount(); ++row) {
        if (Form1->qry1.model()->index(row, 0).data().toLongLong() == id) {
            Form1->qry1.setCurrentRow(row);
            return Form1->qry1.fieldByName(field);
        }
    }
    return QStringLiteral("(not listed)");
}

// Any name not matched here gives Form8.
QDialog *dialogNamed(const QString &name)
{
    if (name == QLatin1String("Form2"))
        return Form2;
    if (name == QLatin1String("Form3"))
        return Form3;
    if (name == QLatin1String("Form5"))
        return Form5;
    if (name == QLatin1String("Form6"))
        return Form6;
    return Form8;
}

// A combo gets edit text, not a chosen item, so values missing from its list still reach it.
void setBoxText(QWidget *box, const QString &text)
{
    if (auto *edit = qobject_cast<QLineEdit *>(box))
        edit->setText(text);
    else
        qobject_cast<QComboBox *>(box)->setEditText(text);
}

// For a combo, the line edit inside it holds the text and the length limit.
QLineEdit *lineOf(QWidget *box)
{
    if (auto *edit = qobject_cast<QLineEdit *>(box))
        return edit;
    return qobject_cast<QComboBox *>(box)->lineEdit();
}

// Every dialog gets valid values first, so only the hostile box can make an action fail; Form3 and
// Form5 both act on record 2.
void fillSoundEntries()
{
    typeRecord(*Form2->ui, {AddEntry[0], AddEntry[1], AddEntry[2], QDate(2009, 7, 11), AddEntry[3], AddEntry[4]});
    Form3->ui->Edit1->setText(QStringLiteral("2"));
    typeRecord(*Form3->ui,
               {ModifyEntry[0], ModifyEntry[1], ModifyEntry[2], QDate(2009, 7, 12), ModifyEntry[3], ModifyEntry[4]});

    Form5->ui->Edit1->setText(QStringLiteral("2"));

    Form6->ui->dtp2->setDate(QDate(2009, 7, 11));
    for (QComboBox *year : {Form8->ui->cbb1, Form8->ui->cbb4})
        year->setEditText(QStringLiteral("2009"));
    for (QComboBox *month : {Form8->ui->cbb2, Form8->ui->cbb5})
        month->setEditText(QStringLiteral("7"));
    Form8->ui->cbb3->setEditText(QStringLiteral("食品费用"));
}

// The table's field that a text box of the add and modify dialogs fills.
int fieldIndex(const QString &box)
{
    // Order matches the table's columns: Edit1 is 0 and cbb2 is 6. The empty entry at index 4 is
    // the day, which no text box fills.
    static const QStringList boxes{"Edit1", "edt1", "edt2", "edt3", "", "cbb1", "cbb2"};
    return int(boxes.indexOf(box));
}

QString fieldOf(const QString &box)
{
    const QStringList fields{Field::Id, Field::Item, Field::Quantity, Field::Amount, Field::Day, Field::Category,
                             Field::Note};
    return fields.at(fieldIndex(box));
}

} // namespace

class HostileTest : public QObject
{
    Q_OBJECT

private slots:
    void typedTextNeverTakesOver_data();
    void typedTextNeverTakesOver();
};

// One row for each form, box and hostile value, named "form.box, value".
void HostileTest::typedTextNeverTakesOver_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("trimmed");

    const QList<std::pair<const char *, QStringList>> boxes{
        {"Form2", {"edt1", "edt2", "edt3", "cbb1", "cbb2"}},
        {"Form3", {"Edit1", "edt1", "edt2", "edt3", "cbb1", "cbb2"}},
        {"Form5", {"Edit1"}},
        {"Form6", {"cbb1", "cbb2", "cbb3"}},
        {"Form8", {"cbb1", "cbb2", "cbb3", "cbb4", "cbb5"}},
    };
    for (const auto &[form, names] : boxes) {
        for (const QString &box : names) {
            for (const HostileValue &value : hostileValues()) {
                QTest::addRow("%s.%s, %s", form, qPrintable(box), value.name)
                    << QString::fromLatin1(form) << box << value.text << value.trimmed;
            }
        }
    }
}

void HostileTest::typedTextNeverTakesOver()
{
    QFETCH(QString, form);
    QFETCH(QString, box);
    QFETCH(QString, value);
    QFETCH(QString, trimmed);

    // Three records, given ids 1 to 3 in this order; an added record becomes 4.
    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    ledger.add("苹果", "1斤", 12, "2009-07-11", "食品费用", "水果");
    ledger.add("公交", "1", 2, "2009-07-12", "交通费用", "");
    BoxRecorder boxes;
    ProgramWindows windows;
    fillSoundEntries();
    QDialog *dialog = dialogNamed(form);
    QWidget *input = dialog->findChild<QWidget *>(box);
    QVERIFY(input);
    setBoxText(input, value);
    // The box holds what was typed, up to its own length limit.
    const QString typed = lineOf(input)->text();
    QCOMPARE(typed, value.left(lineOf(input)->maxLength()));
    // A lone or misordered surrogate fails isValidUtf16 and cannot be stored as it is.
    const bool storable = typed.isValidUtf16();
    if (typed.size() < value.size())
        trimmed = typed;   // only the long texts are clipped, and they have nothing to trim

    // The searches and the month's category total look for a record holding the typed text.
    const bool searching = form == QLatin1String("Form6") || (form == QLatin1String("Form8") && box == "cbb3");
    if (searching)
        ledger.add("危险", "1", 7.25, "2009-07-11", typed, typed);
    // Snapshot taken before the click; each branch below changes it only in the way the action is
    // meant to.
    QList<QVariantList> expected = everything(ledger);
    Form1->ListAllRecords();

    // Form6's and Form8's boxes each have their own button; every other form uses btn1.
    const QString button = form == QLatin1String("Form6")
        ? (box == "cbb1" ? "btn2" : box == "cbb2" ? "btn3" : "btn4")
        : form == QLatin1String("Form8") ? (box == "cbb1" ? "btn1" : box == "cbb2" ? "btn2" : "btn3")
                                          : "btn1";
    dialog->findChild<QPushButton *>(button)->click();
    const QStringList shown = boxes.texts();
    // A text the ledger cannot hold as it is gets refused, never stored altered.
    const bool refusedAsUnsavable = !shown.isEmpty() && boxes.boxes.last().box == int(Box::ErrorReport)
        && shown.last().contains(UnsavableText);
    const QByteArray shownText = shown.join(QStringLiteral(" | ")).toUtf8();

    const QString question = changeQuestion(QStringLiteral("修改"), QStringLiteral("2"));
    const bool identifier = box == QLatin1String("Edit1");
    // Every hostile text is refused as an identifier. A text that trims to nothing is reported as
    // empty, while anything else, "2; delete from qian" included, is reported as not whole.
    if (identifier) {
        const QString action = form == QLatin1String("Form3") ? QStringLiteral("修改") : QStringLiteral("删除");
        QCOMPARE(shown, QStringList{trimmed.isEmpty() ? Notices::identifierEmpty(action)
                                                      : Notices::identifierNotWhole(action)});
    } else if (box == QLatin1String("edt3")) {
        QCOMPARE(shown, QStringList{Notices::AmountNotNumber});
    } else if (form == QLatin1String("Form2")) {
        // Added as record 4 with typed in the box's field and the sound values elsewhere; the
        // program must read the same text back.
        if (storable) {
            QCOMPARE(shown, QStringList());
            QVariantList added{qint64(4), AddEntry[0], AddEntry[1], 8.5, "2009-07-11", AddEntry[3], AddEntry[4]};
            added[fieldIndex(box)] = typed;
            expected.append(added);
            QCOMPARE(gridIds(), (QList<qint64>{1, 2, 4}));
            QCOMPARE(listedField(4, fieldOf(box)), typed);
        } else {
            QVERIFY2(refusedAsUnsavable, shownText.constData());
        }
    } else if (form == QLatin1String("Form3")) {
        // The modify dialog asks first, then rewrites record 2 with the trimmed text; when the
        // trimmed text is still invalid, the question is followed by the refusal.
        if (trimmed.isValidUtf16()) {
            QCOMPARE(shown, QStringList{question});
            QVariantList changed{qint64(2), ModifyEntry[0], ModifyEntry[1], 25.5, "2009-07-12", ModifyEntry[3],
                                 ModifyEntry[4]};
            changed[fieldIndex(box)] = trimmed;
            expected[1] = changed;
            QCOMPARE(gridIds(), (QList<qint64>{2, 3}));
            QCOMPARE(listedField(2, fieldOf(box)), trimmed);
        } else {
            QCOMPARE(shown.first(), question);
            QVERIFY2(refusedAsUnsavable, shownText.constData());
        }
    } else if (form == QLatin1String("Form6")) {
        // The search lists only record 4, or nothing if the text was refused.
        if (storable) {
            QCOMPARE(shown, QStringList());
            QCOMPARE(gridIds(), QList<qint64>{4});
        } else {
            QVERIFY2(refusedAsUnsavable, shownText.constData());
            QCOMPARE(gridIds(), QList<qint64>{});
        }
    } else if (box == QLatin1String("cbb3")) {
        // The category total and the first cell of qry1 both show 7.25, the amount of record 4;
        // after a refusal, lbl3 still reads 88888888.
        if (storable) {
            QCOMPARE(shown, QStringList());
            QCOMPARE(Form8->ui->lbl3->text(), QStringLiteral("7.25"));
            QCOMPARE(Form1->qry1.model()->index(0, 0).data().toString(), QStringLiteral("7.25"));
        } else {
            QVERIFY2(refusedAsUnsavable, shownText.constData());
            QCOMPARE(Form8->ui->lbl3->text(), QStringLiteral("88888888"));
        }
    } else {
        const bool year = box == QLatin1String("cbb1") || box == QLatin1String("cbb4");
        QCOMPARE(shown, QStringList{year ? Notices::YearNotValid : Notices::MonthNotValid});
        // A refused year or month runs nothing: the grid keeps its list, the label its text.
        QCOMPARE(gridIds(), (QList<qint64>{1, 2, 3}));
        QCOMPARE(Form8->ui->lbl3->text(), QStringLiteral("88888888"));
    }

    // The table must match expected row by row, stay consistent, and still hold the qian table.
    QCOMPARE(everything(ledger), expected);
    QCOMPARE(ledger.query(QStringLiteral("PRAGMA integrity_check")).value(0).value(0).toString(), QStringLiteral("ok"));
    QCOMPARE(ledger.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name='qian'")).size(), 1);
}

QTEST_MAIN(HostileTest)
#include "tst_hostile.moc"

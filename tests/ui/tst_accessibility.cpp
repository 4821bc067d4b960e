#include "support/TestLedger.h"

#include "ui/common/Forms.h"
#include "ui/common/QtTexts.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>

// A name a Chinese screen reader user can follow: it holds Han characters.
static bool hasChinese(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
}

// What a screen reader announces a control by. A combo box publishes its
// current item as its name on this platform (Qt's choice for Linux, where it
// ignores the accessible name), and is announced by its Label relation: the
// label set as its buddy, or the group box around it.
static QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    if (!face)
        return QString();
    if (!qobject_cast<QComboBox *>(widget))
        return face->text(QAccessible::Name);
    QStringList labels;
    for (const auto &[label, relation] : face->relations(QAccessible::Label))
        labels.append(label->text(QAccessible::Name));
    return labels.join(QLatin1Char(' '));
}

static QString describe(QWidget *widget)
{
    return QStringLiteral("%1 (%2): \"%3\"")
        .arg(widget->objectName(), QString::fromLatin1(widget->metaObject()->className()), accessibleName(widget));
}

// Where the keyboard lands in a window: its focusable controls, not the
// inner parts of a combo box, a date picker or the grid, nor another window's.
static QList<QWidget *> focusableControls(QWidget *window)
{
    QList<QWidget *> controls;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (widget->window() != window || widget->focusPolicy() == Qt::NoFocus || !widget->isVisibleTo(window))
            continue;
        if (qobject_cast<QLabel *>(widget))
            continue;   // a label is read by its text (labelsAreReadByTheirText)
        bool innerPart = false;
        for (QWidget *up = widget->parentWidget(); up != window; up = up->parentWidget()) {
            if (qobject_cast<QComboBox *>(up) || qobject_cast<QAbstractSpinBox *>(up)
                || qobject_cast<QAbstractItemView *>(up))
                innerPart = true;
        }
        if (!innerPart)
            controls.append(widget);
    }
    return controls;
}

class AccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowsAndControlsHaveChineseNames_data();
    void windowsAndControlsHaveChineseNames();
    void labelsLeadToTheirBoxes();
    void windowsAreAnnouncedAsWindows_data();
    void windowsAreAnnouncedAsWindows();
    void labelsAreReadByTheirText_data();
    void labelsAreReadByTheirText();

private:
    void everyWindow();

    std::unique_ptr<TestLedger> m_ledger;
    std::unique_ptr<BoxRecorder> m_boxes;
};

void AccessibilityTest::initTestCase()
{
    m_ledger = std::make_unique<TestLedger>();
    m_boxes = std::make_unique<BoxRecorder>();
    // As at start-up: Qt's standard buttons then carry Chinese names too.
    installQtTexts(*qApp);
    CreateForms();
    // Every window, though start-up makes only the designed ones.
    Form1->windows().makeEvery();
}

void AccessibilityTest::cleanupTestCase()
{
    FreeForms();
}

// One row per window the program made, found generically so that every new
// window is held to the same rule.
void AccessibilityTest::everyWindow()
{
    QTest::addColumn<QWidget *>("window");
    int windows = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->windowType() != Qt::Window && widget->windowType() != Qt::Dialog)
            continue;   // menus and tooltips are named by their items
        QTest::newRow(qPrintable(widget->objectName())) << widget;
        ++windows;
    }
    QVERIFY2(windows >= 8, "the program's windows were not found");
}

void AccessibilityTest::windowsAndControlsHaveChineseNames_data()
{
    everyWindow();
}

void AccessibilityTest::windowsAndControlsHaveChineseNames()
{
    QFETCH(QWidget *, window);
    QStringList unnamed;
    for (QWidget *widget : QList<QWidget *>{window} + focusableControls(window)) {
        if (!hasChinese(accessibleName(widget)))
            unnamed.append(describe(widget));
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(QStringLiteral("without a Chinese name: ") + unnamed.join(QStringLiteral("; "))));
}

void AccessibilityTest::labelsLeadToTheirBoxes()
{
    // The record dialogs' labels stand beside their boxes: each box is announced with its label's text.
    const QList<QWidget *> dialogs{Form2, Form3};
    for (QWidget *dialog : dialogs) {
        const QList<std::pair<const char *, const char *>> pairs{
            {"lbl1", "edt1"}, {"lbl2", "edt2"}, {"lbl3", "edt3"},
            {"lbl4", "DateTimePicker1"}, {"lbl6", "cbb1"}, {"lbl5", "cbb2"}};
        for (const auto &[labelName, boxName] : pairs) {
            auto *label = dialog->findChild<QLabel *>(QLatin1String(labelName));
            auto *box = dialog->findChild<QWidget *>(QLatin1String(boxName));
            QVERIFY(label && box);
            QCOMPARE(label->buddy(), box);
            QVERIFY2(accessibleName(box).contains(label->text().remove(QStringLiteral("："))),
                     qPrintable(describe(box)));
        }
    }
}

void AccessibilityTest::windowsAreAnnouncedAsWindows_data()
{
    everyWindow();
}

void AccessibilityTest::windowsAreAnnouncedAsWindows()
{
    // A plain widget is announced as a filler, and a screen reader does not say a window opened.
    QFETCH(QWidget *, window);
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(window);
    QVERIFY(face);
    QVERIFY2(face->role() == QAccessible::Dialog || face->role() == QAccessible::Window,
             qPrintable(QStringLiteral("%1 is announced with role %2").arg(describe(window)).arg(int(face->role()))));
}

void AccessibilityTest::labelsAreReadByTheirText_data()
{
    everyWindow();
}

void AccessibilityTest::labelsAreReadByTheirText()
{
    // Whatever a label shows (a result, a total, a folder) is what a screen
    // reader says: a fixed accessible name would replace it.
    QFETCH(QWidget *, window);
    const QString shown = QStringLiteral("共 3 条，合计 ¥12.50");
    QStringList hidden;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (label->window() != window || !label->pixmap().isNull())
            continue;   // another window's, or a picture
        const QString before = label->text();
        const Qt::TextFormat format = label->textFormat();
        label->setTextFormat(Qt::PlainText);
        label->setText(shown);
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(label);
        const QString read = face ? face->text(QAccessible::Name) : QString();
        label->setText(before);
        label->setTextFormat(format);
        if (read != shown)
            hidden.append(QStringLiteral("%1 reads \"%2\"").arg(label->objectName(), read));
    }
    QVERIFY2(hidden.isEmpty(), qPrintable(QStringLiteral("labels not read by their text: ") + hidden.join(QStringLiteral("; "))));
}

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"

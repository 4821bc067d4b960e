/*
 * Checks that installQtTexts turns Qt's own built-in texts into Chinese while leaving number
 * formats as the system's. It covers the standard message box buttons, a line edit's context menu
 * and Qt's widget-based save dialog, and checks that the default locale still equals the system
 * locale. initTestCase must succeed before any other case means anything. Every text is read
 * through shown(), so mnemonic marks and shortcut suffixes do not affect the comparison.
 */
#include "ui/common/QtTexts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

// A button's or menu item's text as read, without its Alt-key mark: "是(&Y)" reads "是".
static QString shown(QString text)
{
    // Removes a whole parenthesised mnemonic, so "是(&Y)" becomes "是" and not "是(Y)", which the
    // later '&' removal alone would leave.
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    // The tab and everything after it go, so only the item's label is compared.
    text.remove(QRegularExpression(QStringLiteral("\t.*$")));   // a menu item's shortcut
    // Last, any inline mark left is dropped, as in "&Save" to "Save".
    return text.remove(QLatin1Char('&'));
}

class QtTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void standardButtonsAreChinese_data();
    void standardButtonsAreChinese();
    void textBoxMenuIsChinese();
    void fileDialogIsChinese();
    void regionalFormatIsUntouched();
};

void QtTextsTest::initTestCase()
{
    // Fails the whole run at once when the translation cannot be installed, instead of letting
    // every later row report an English text.
    QVERIFY2(installQtTexts(*qApp), "qtbase_zh_CN.qm not found: is qt6-translations-l10n installed?");
}

void QtTextsTest::standardButtonsAreChinese_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("button");
    QTest::addColumn<QString>("text");
    QTest::newRow("the confirmation's yes") << QMessageBox::Yes << QStringLiteral("是");
    QTest::newRow("the confirmation's no") << QMessageBox::No << QStringLiteral("否");
    QTest::newRow("the confirmation's cancel") << QMessageBox::Cancel << QStringLiteral("取消");
    QTest::newRow("the notice's and error report's OK") << QMessageBox::Ok << QStringLiteral("确定");
}

void QtTextsTest::standardButtonsAreChinese()
{
    QFETCH(QMessageBox::StandardButton, button);
    QFETCH(QString, text);
    // All four buttons are asked for in one box, so every data row looks its button up in the same
    // kind of box.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Ledgerine"), QStringLiteral("你确定么?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Ok);
    // Guards the dereference in the comparison that follows.
    QVERIFY(box.button(button));
    QCOMPARE(shown(box.button(button)->text()), text);
}

void QtTextsTest::textBoxMenuIsChinese()
{
    QLineEdit edit(QStringLiteral("白菜"));
    // The caller owns the menu createStandardContextMenu returns; unique_ptr deletes it when the
    // test returns.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList items;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            items.append(shown(action->text()));
    }
    // On failure the message lists every item found, so a missing translation shows what was there
    // instead.
    QVERIFY2(items.contains(QStringLiteral("粘贴")), qPrintable(items.join(QLatin1Char(' '))));
    QVERIFY2(items.contains(QStringLiteral("全选")), qPrintable(items.join(QLatin1Char(' '))));
}

void QtTextsTest::fileDialogIsChinese()
{
    // Qt's own dialog, as offscreen and on desktops without a native one.
    QFileDialog dialog(nullptr, QString(), QDir::tempPath());
    // Set before findChild, so the search runs in Qt's own dialog, which has the QDialogButtonBox.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Save mode makes the accepting button a Save button rather than Open.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QCOMPARE(shown(buttons->button(QDialogButtonBox::Save)->text()), QStringLiteral("保存"));
    QCOMPARE(shown(buttons->button(QDialogButtonBox::Cancel)->text()), QStringLiteral("取消"));
}

void QtTextsTest::regionalFormatIsUntouched()
{
    // The Chinese texts must not drag the numbers and days into a Chinese format.
    QCOMPARE(QLocale().name(), QLocale::system().name());
    // Formatting the same number both ways catches a changed decimal or group separator even where
    // the two locale names agree.
    QCOMPARE(QLocale().toString(1234.5, 'f', 2), QLocale::system().toString(1234.5, 'f', 2));
}

QTEST_MAIN(QtTextsTest)
#include "tst_qttexts.moc"

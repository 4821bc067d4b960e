/*
 * Tests askSaveFile by swapping the file dialog for a lambda that is installed with
 * setSaveFileChooser, and by letting BoxRecorder record and answer message boxes. The lambda
 * records each path it is offered and returns a scripted answer, so no real dialog is shown. The
 * data-driven test covers how the suffix is added and when a file is replaced. The last test
 * checks which folder is offered for each rememberAs key.
 */
#include "support/TestLedger.h"

#include "ui/common/Boxes.h"
#include "ui/common/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class SaveFileTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function and clears the chooser, so no later test reaches a lambda
    // whose captured locals are gone.
    void cleanup();
    void nameGetsTheSuffixAndAFileIsReplacedOnlyOnYes_data();
    void nameGetsTheSuffixAndAFileIsReplacedOnlyOnYes();
    void offersTheFolderChosenLastForTheSameKind();
};

void SaveFileTest::cleanup()
{
    setSaveFileChooser({});
}

void SaveFileTest::nameGetsTheSuffixAndAFileIsReplacedOnlyOnYes_data()
{
    QTest::addColumn<QStringList>("typed");      // what the dialog gives back, time after time; empty: cancelled
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<int>("reply");              // to the question about replacing a file
    QTest::addColumn<QString>("chosen");         // empty: nothing is to be written
    QTest::addColumn<int>("questions");

    // The reply column holds an int, so the button values are stored as ints.
    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    QTest::newRow("a name typed without the suffix gets it") << QStringList{"图"} << QStringList() << yes << "图.png" << 0;
    QTest::newRow("the suffix in capitals is the suffix") << QStringList{"图.PNG"} << QStringList() << yes << "图.PNG" << 0;
    // Only the filter's ".png" counts as a suffix: "图.jpg" does not end in it, so ".png" is
    // appended.
    QTest::newRow("another suffix is part of the name") << QStringList{"图.jpg"} << QStringList() << yes << "图.jpg.png" << 0;
    QTest::newRow("a version number is no suffix") << QStringList{"报表 v1.2"} << QStringList() << yes << "报表 v1.2.png" << 0;
    QTest::newRow("a name ending in a point gets no second point") << QStringList{"图."} << QStringList() << yes << "图.png" << 0;
    // The typed name already has the suffix and the file exists, yet no box appears, even though
    // the reply would be No.
    QTest::newRow("a file the dialog itself asked about is not asked about again")
        << QStringList{"图.png"} << QStringList{"图.png"} << no << "图.png" << 0;
    QTest::newRow("the name with its suffix is a file already: yes replaces it")
        << QStringList{"图"} << QStringList{"图.png"} << yes << "图.png" << 1;
    // Round one: "图" becomes "图.png", which exists, so the box asks and No reopens the dialog.
    // Round two: "别的" becomes "别的.png", which is free.
    QTest::newRow("no asks for the file again") << QStringList{"图", "别的"} << QStringList{"图.png"} << no << "别的.png" << 1;
    QTest::newRow("no, then cancelled: nothing is written") << QStringList{"图", ""} << QStringList{"图.png"} << no << "" << 1;
    QTest::newRow("cancelled") << QStringList{""} << QStringList() << yes << "" << 0;
}

void SaveFileTest::nameGetsTheSuffixAndAFileIsReplacedOnlyOnYes()
{
    QFETCH(QStringList, typed);
    QFETCH(QStringList, existing);
    QFETCH(int, reply);
    QFETCH(QString, chosen);
    QFETCH(int, questions);

    QTemporaryDir dir;
    for (const QString &name : existing) {
        // Opening the file for writing creates it empty. The file closes when it goes out of
        // scope.
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    BoxRecorder boxes;
    boxes.answer = reply;
    QStringList offered;
    setSaveFileChooser([&](const SaveFileQuestion &, const QString &path) {
        offered.append(path);
        // Each call returns the entry for its round. Past the end of the list, value() gives an
        // empty string, which reads as cancelled.
        const QString name = typed.value(offered.size() - 1);
        return SaveFileAnswer{name.isEmpty() ? QString() : dir.filePath(name), false};
    });
    SaveFileQuestion question;
    question.title = QStringLiteral("保存图片");
    question.fileName = QStringLiteral("统计报表.png");
    question.folder = dir.path();
    question.filter = QStringLiteral("PNG 图片 (*.png)");

    const SaveFileAnswer answer = askSaveFile(nullptr, question);
    QCOMPARE(answer.fileName, chosen.isEmpty() ? QString() : dir.filePath(chosen));
    // There is one dialog per typed entry, so a No answer must reopen it exactly once.
    QCOMPARE(offered.size(), typed.size());
    // The first offer is the question's folder joined with its fileName.
    QCOMPARE(offered.first(), dir.filePath(QStringLiteral("统计报表.png")));
    QCOMPARE(boxes.boxes.size(), questions);
    if (questions > 0) {
        const QString replaced = dir.filePath(existing.first());
        QCOMPARE(boxes.boxes.first().box, int(Box::Confirmation));
        QCOMPARE(boxes.boxes.first().caption, QCoreApplication::applicationName());   // every box carries the program's name
        // The box text shows the path with native separators. On failure, QVERIFY2 prints that
        // text.
        QVERIFY2(boxes.boxes.first().text.contains(QDir::toNativeSeparators(replaced)), qPrintable(boxes.boxes.first().text));
        // Asked again, the dialog offers the name it would have replaced.
        if (typed.size() > 1)
            QCOMPARE(offered.at(1), replaced);
    }
}

void SaveFileTest::offersTheFolderChosenLastForTheSameKind()
{
    QTemporaryDir dir;
    const QString offeredFolder = dir.filePath(QStringLiteral("图片"));
    const QString chosenFolder = dir.filePath(QStringLiteral("别处"));
    QVERIFY(QDir().mkpath(offeredFolder) && QDir().mkpath(chosenFolder));
    QString offered;
    QString answer;
    // The chooser keeps only the last path it was offered and returns whatever ask has put in
    // answer.
    setSaveFileChooser([&](const SaveFileQuestion &, const QString &path) {
        offered = path;
        return SaveFileAnswer{answer, false};
    });
    auto ask = [&](const QString &rememberAs, const QString &typed) {
        answer = typed;
        SaveFileQuestion question;
        question.title = QStringLiteral("导出表格");
        question.fileName = QStringLiteral("表.csv");
        question.folder = offeredFolder;
        question.rememberAs = rememberAs;
        question.filter = QStringLiteral("CSV 表格 (*.csv)");
        askSaveFile(nullptr, question);
        return offered;
    };
    const QString key = QStringLiteral("tst_savefile-table");

    // Cancelled: the default folder with the question's fileName is offered.
    QCOMPARE(ask(key, QString()), QDir(offeredFolder).filePath(QStringLiteral("表.csv")));
    // A cancelled question remembers nothing.
    QCOMPARE(ask(key, QDir(chosenFolder).filePath(QStringLiteral("我的表"))), QDir(offeredFolder).filePath(QStringLiteral("表.csv")));
    // After "我的表" was chosen in chosenFolder, that folder is offered, but the file name still
    // comes from the question.
    QCOMPARE(ask(key, QString()), QDir(chosenFolder).filePath(QStringLiteral("表.csv")));
    // Another kind of file, or one that is never remembered, keeps its own folder.
    QCOMPARE(ask(QStringLiteral("tst_savefile-other"), QString()), QDir(offeredFolder).filePath(QStringLiteral("表.csv")));
    // With no rememberAs key, choosing chosenFolder leaves the next offer (below) at the default
    // folder.
    QCOMPARE(ask(QString(), QDir(chosenFolder).filePath(QStringLiteral("x.csv"))), QDir(offeredFolder).filePath(QStringLiteral("表.csv")));
    QCOMPARE(ask(QString(), QString()), QDir(offeredFolder).filePath(QStringLiteral("表.csv")));
}

// The application runs without a GUI. The real dialog is never reached because the chooser is
// replaced.
QTEST_GUILESS_MAIN(SaveFileTest)
#include "tst_savefile.moc"

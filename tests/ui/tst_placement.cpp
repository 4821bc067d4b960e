/*
 * Tests placeOnScreen, which moves a window's designed top-left only as far as it takes to fit
 * inside an available rectangle, using table rows, then checks every designed window. main sets a
 * scale factor of 2 before QApplication exists, so the offscreen screen is too small for the
 * designed places. Each window must then lie wholly within the primary screen's available area, or
 * start at its edge when larger than it.
 */
#include "support/TestLedger.h"

#include "ui/common/Forms.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

// Run at twice the scale (see main): the offscreen screen is then smaller than
// the designed places, as a 1400×900 screen at QT_SCALE_FACTOR=2 is.
class PlacementTest : public QObject
{
    Q_OBJECT

private slots:
    void placeMovesJustEnough_data();
    void placeMovesJustEnough();
    void designedWindowsOpenWhollyOnTheScreen();
};

void PlacementTest::placeMovesJustEnough_data()
{
    QTest::addColumn<QPoint>("designed");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("placed");
    // Each row gives a designed point, a size and an available area, and expects a placed point.
    const QRect screen(0, 0, 700, 450);
    QTest::newRow("it fits: the designed place") << QPoint(100, 50) << QSize(300, 200) << screen << QPoint(100, 50);
    QTest::newRow("touching the right and bottom edges still fits") << QPoint(400, 250) << QSize(300, 200) << screen
                                                                     << QPoint(400, 250);
    QTest::newRow("past the right edge: left just enough") << QPoint(540, 100) << QSize(300, 200) << screen
                                                           << QPoint(400, 100);
    // x: 276 + 518 = 794 > 700, so x = 700 − 518 = 182; y: 158 + 400 = 558 > 450, so y = 450 − 400
    // = 50.
    QTest::newRow("past both edges") << QPoint(276, 158) << QSize(518, 400) << screen << QPoint(182, 50);
    // 800 is wider than 700, so the window starts at the area's left edge and keeps its designed
    // y.
    QTest::newRow("wider than the screen: its left edge") << QPoint(276, 10) << QSize(800, 200) << screen << QPoint(0, 10);
    // A point above or left of the area moves to its edge: y 0 becomes 32 here, and x 100 becomes
    // 1400 on the second screen.
    QTest::newRow("a panel above the work area") << QPoint(10, 0) << QSize(300, 200) << QRect(0, 32, 700, 418)
                                                 << QPoint(10, 32);
    QTest::newRow("a second screen to the right") << QPoint(100, 100) << QSize(300, 200) << QRect(1400, 0, 700, 450)
                                                  << QPoint(1400, 100);
}

void PlacementTest::placeMovesJustEnough()
{
    QFETCH(QPoint, designed);
    QFETCH(QSize, size);
    QFETCH(QRect, available);
    QFETCH(QPoint, placed);
    QCOMPARE(placeOnScreen(designed, size, available), placed);
}

void PlacementTest::designedWindowsOpenWhollyOnTheScreen()
{
    TestLedger ledger;
    ProgramWindows windows;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The scale is in force: the main window's designed place would reach past the screen.
    QVERIFY2(276 + Form1->width() > available.right(), qPrintable(QStringLiteral("screen %1×%2").arg(available.width()).arg(available.height())));
    const QList<QWidget *> designed{Form1, Form2, Form3, Form5, Form6, Form7, Form8, Form9};
    for (QWidget *window : designed) {
        const QRect placed(window->pos(), window->size());
        // Wholly on the screen; one larger than it starts at its edge, so its title stays reachable.
        auto onScreen = [](int first, int length, int screenFirst, int screenLength) {
            // For example, length 300 at 400 on a 700 screen ends at 700 and fits; length 800 must
            // start exactly at the screen's start.
            return length <= screenLength ? first >= screenFirst && first + length <= screenFirst + screenLength
                                          : first == screenFirst;
        };
        QVERIFY2(onScreen(placed.x(), placed.width(), available.x(), available.width())
                     && onScreen(placed.y(), placed.height(), available.y(), available.height()),
                 qPrintable(QStringLiteral("%1 at %2,%3 size %4×%5")
                                .arg(window->objectName())
                                .arg(placed.x())
                                .arg(placed.y())
                                .arg(placed.width())
                                .arg(placed.height())));
    }
}

int main(int argc, char *argv[])
{
    // Set before QApplication is constructed, so the scaling applies to every window.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    PlacementTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_placement.moc"

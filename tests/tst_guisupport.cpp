#include "GuiTestSupport.h"

#include <QDialog>

// The window tests' own helpers: a message-box watch made by one test must
// never act in a later one, where the variables it writes to are gone.

using namespace GuiTest;

namespace {

// Written by a watch of the first row, read by the second: it outlives both.
bool leftBehindWatchActed = false;

} // namespace

class TestGuiSupport : public QObject {
    Q_OBJECT

private slots:
    void watchEndsWithItsTest_data();
    void watchEndsWithItsTest();
};

void TestGuiSupport::watchEndsWithItsTest_data()
{
    QTest::addColumn<bool>("leaveWatch");
    // The first row ends as a failed check would: before its box came.
    QTest::newRow("watch left behind") << true;
    QTest::newRow("a later modal window") << false;
}

void TestGuiSupport::watchEndsWithItsTest()
{
    QFETCH(bool, leaveWatch);
    if (leaveWatch) {
        WhenModal([](QWidget*) { leftBehindWatchActed = true; });
        return;
    }
    // A modal window that nothing of this row answers, open for many of the
    // watch's ticks. Only a watch that is still running can act on it; a
    // busy machine can hide the fault, never fail a sound helper.
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    QTRY_VERIFY(QApplication::activeModalWidget() == &dialog);
    QTest::qWait(200);
    QVERIFY(!leftBehindWatchActed);
    dialog.close();
}

QTEST_MAIN(TestGuiSupport)
#include "tst_guisupport.moc"

#include "GameJoystick.h"
#include "GuiTestSupport.h"

#include <QLabel>
#include <QMenu>

// The Input page on a machine where SDL cannot be loaded. The test runs with
// a folder named like SDL's library first on the library path
// (LD_LIBRARY_PATH), where the loader stops with an error, as it does for a
// missing or damaged library; the program itself does not link SDL.

using namespace GuiTest;

class TestNoSdl : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Application::ApplyLook(); }
    void pageSaysWhy();
};

void TestNoSdl::pageSaysWhy()
{
    const QString why = "SDL 2 is not installed (libsdl2-2.0-0): the launcher cannot see joysticks, and the game "
                        "under Wine sees none either.";
    GameFolder game;
    game.SetIni("[Player2]\nInputType=Joystick\n");
    Launcher launcher(game.ExePath());
    QString name, tip, entryTip;
    bool entryEnabled = true;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        auto* label = Child<QLabel>(d, "P2JoystickLbl");
        auto* joystick = d->findChild<TGameJoystick*>();
        QVERIFY(joystick);
        QTRY_COMPARE_WITH_TIMEOUT(joystick->Status(), TGameJoystick::State::NoSdl, StateTimeout);
        name = label->accessibleName();
        tip = label->toolTip();
        // Shown as far as it fits.
        QVERIFY2(why.startsWith(label->text().chopped(1)), qPrintable(label->text()));
        auto* box = Child<QComboBox>(d, "P2UpBox");
        QTest::mouseClick(d->windowHandle(), Qt::RightButton, {}, box->mapTo(d, box->rect().center()));
        QMenu* menu = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
                                StateTimeout));
        entryEnabled = menu->actions().value(0)->isEnabled();
        entryTip = menu->actions().value(0)->toolTip();
        QTest::keyClick(menu, Qt::Key_Escape);
        // The lists work as ever.
        Pick(box, "BUTTON09");
        QTest::mouseClick(Child<QPushButton>(d, "OkBtn"), Qt::LeftButton);
    });
    QCOMPARE(name, "Player 2 joystick: " + why);
    QCOMPARE(tip, why);
    QVERIFY(!entryEnabled);
    QCOMPARE(entryTip, why);
    QCOMPARE(SectionText(game.Ini(), "[Player2]").split('\n').value(1), QByteArray("Accelerate=BUTTON09"));
}

QTEST_MAIN(TestNoSdl)
#include "tst_nosdl.moc"

/*
 * Tests how a key press becomes a binding's name, and how bindings that share a key or button are
 * marked. The prompt is tested alone with hand-made key events, then through the whole path from a
 * list's context menu to the ini that OK writes. The clash tests load an ini, change lists and
 * read the marks back as tooltip, screen reader text and paint; the last test measures the mark's
 * colours under several palettes. Tests that open the dialog make a game folder first, gather
 * values while the dialog is open and compare them after it has closed.
 */
#include "GuiTestSupport.h"
#include "KeyPrompt.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>

using namespace GuiTest;

namespace {

// Each name sits between "P1" or "P2" and "Box" in a list's object name. Marks walks this order
// within a player, so the expected marks in the tables must follow it: Offensive comes before
// Gadget, for instance.
const char* const Rows[] = {"Left", "Right", "Up", "Down", "Offensive", "Gadget", "Defensive"};
// Compared letter for letter with the tooltips, line break included. A list without a clash has
// exactly this text; one with a clash has the clash, a line break and then this text.
const QString KeyHint("Right-click or press Shift+F10 for \"Press a key...\",\n"
                      "which binds a keyboard player's key by pressing it.");
const QString ButtonHint("Right-click or press Shift+F10 for \"Press a button...\",\n"
                         "which binds a button by pressing it on the joystick the game will use.");

// A key press, its place given as the X key code (the kernel's key code plus
// 8), which is Linux's native scan code.
struct Press {
    // What the layout makes of the key. In the tables it decides the outcome only where there is
    // no place to go by: Esc with scan code 0 still cancels, while A with scan code 0 has no name.
    int key;
    // 0 stands for an event that carries no place.
    quint32 scanCode;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool autoRepeat = false;
};

// The place's native scan code on this platform. Windows reports the PC
// keyboard's scan code, with 0x100 for the keys sent with an E0 prefix; for
// the main block and most of the keypad it is the kernel's key code.
quint32 NativeScanCode(quint32 xKeyCode)
{
#ifdef Q_OS_WIN
    // Holds just the places where subtracting 8 gives the wrong code. 0 needs its own entry
    // because the subtraction is unsigned: 0 - 8 would wrap round to 4294967288 instead of staying
    // "no place".
    static const QHash<quint32, quint32> differing{
        {0, 0},                                    // no place
        {104, 0x11C}, {105, 0x11D}, {106, 0x135},  // keypad Enter, right Ctrl, keypad slash
        {107, 0x137}, {108, 0x138},                // Print Screen, AltGr
        {110, 0x147}, {111, 0x148}, {112, 0x149}, {113, 0x14B}, {114, 0x14D},
        {115, 0x14F}, {116, 0x150}, {117, 0x151}, {118, 0x152}, {119, 0x153},
        {77, 0x145},                               // Num Lock: extended, unlike Pause
        {127, 0x045},                              // Pause
        {123, 0x130}, {125, 0x059},                // volume up, keypad "="
        {133, 0x15B}, {134, 0x15C}, {135, 0x15D},  // Windows keys, menu key
        {152, 0x16B}, {166, 0x16A},                // My Computer, web back
    };
    // The A key's place, 38, is not in the table and gives 30, which is 0x1E, the code
    // altGrOnWindows_data uses for A. The right Ctrl, 105, is in the table and gives 0x11D rather
    // than 97.
    return differing.value(xKeyCode, xKeyCode - 8);
#else
    return xKeyCode;
#endif
}

// QTest cannot set a native scan code: the events are made here and sent to
// the prompt itself, press and release.
void Send(QWidget* prompt, const Press& p)
{
    // Press and release must carry the same code, as they would from one real key. The native
    // virtual key and modifiers stay 0 and the text empty, so the prompt can only go by the scan
    // code, the Qt key and the modifiers.
    const quint32 scanCode = NativeScanCode(p.scanCode);
    QKeyEvent press(QEvent::KeyPress, p.key, p.modifiers, scanCode, 0, 0, QString(), p.autoRepeat);
    // sendEvent delivers at once, without the event queue, so the prompt has dealt with both
    // events when Send returns and its outcome can be read straight away.
    QApplication::sendEvent(prompt, &press);
    QKeyEvent release(QEvent::KeyRelease, p.key, p.modifiers, scanCode, 0, 0, QString(), p.autoRepeat);
    QApplication::sendEvent(prompt, &release);
}

// What became of a prompt: the name it took, or why it has none.
QString Outcome(const TKeyPrompt& prompt)
{
    // A visible prompt is still waiting, and its message label tells the two cases apart: empty
    // means nothing was refused, as after an auto-repeat, and filled means the last key had no
    // name. The prompt must have been shown before, since one that never was would read as
    // cancelled.
    if (prompt.isVisible())
        return Child<QLabel>(const_cast<TKeyPrompt*>(&prompt), "KeyNoNameLbl")->text().isEmpty() ? "<waiting>"
                                                                                                   : "<no name>";
    return prompt.result() == QDialog::Accepted ? prompt.KeyName() : "<cancelled>";
}

// WCAG's contrast ratio of two colours, 1 to 21.
double Contrast(QColor a, QColor b)
{
    // Undoes the sRGB curve of each channel before weighting it. The weights add up to 1, so black
    // gives 0 and white gives 1.
    auto luminance = [](QColor c) {
        auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking the lighter colour on top makes the order of the arguments irrelevant. White and
    // black give 1.05 / 0.05 = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The field of a closed list as drawn: inside the frame, left of the arrow.
QImage Field(QComboBox* box)
{
    const QImage image = box->grab().toImage();
    // Both corners belong to the rectangle. An image of 100 by 30 keeps columns 4 to 78 and rows 4
    // to 25, so 75 by 22 pixels.
    return image.copy(QRect(QPoint(4, 4), QPoint(image.width() - 22, image.height() - 5)));
}

// Finds the background of a field, which covers more pixels than the letters on it. The image must
// not be empty: with no pixel counted there would be no entry whose key could be returned. Between
// equal counts the hash's order decides.
QRgb MostCommonColour(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    // Going through a QHash yields the values, so the comparison sees the counts, and key() then
    // turns the winning position back into its colour.
    return std::max_element(counts.begin(), counts.end(), [](int a, int b) { return a < b; }).key();
}

bool Painted(QComboBox* box)
{
    // The pixels of an opaque image have an alpha of 0xff, so the same bits are set on the
    // constant; without them a colour given as plain RGB would never match.
    return MostCommonColour(Field(box)) == (TConfigFrm::ClashColour | 0xff000000u);
}

// The marks of all fourteen binding lists, as the user sees them (colour,
// tooltip) and as a screen reader says them: "P1Up: Also Player 2
// accelerate" for each marked list, and any disagreement between the three.
QStringList Marks(QWidget* d)
{
    // Disagreements go into the same list as the marks. A test that compares the list with its
    // expected marks therefore also fails when tooltip, description and paint differ, and the text
    // says which list and how.
    QStringList marks;
    for (int player = 1; player <= 2; ++player)
        for (const char* row : Rows) {
            const QString name = QString("P%1%2").arg(player).arg(row);
            auto* box = Child<QComboBox>(d, name + "Box");
            // A list of button names tells of "Press a button...".
            const QString& Hint = box->findText("BUTTON01") >= 0 ? ButtonHint : KeyHint;
            const QString tip = box->toolTip();
            QString clash;
            // A tooltip that is the hint alone means no clash, and the clash text stays empty.
            if (tip != Hint) {
                if (!tip.endsWith('\n' + Hint)) {
                    marks << name + ": tooltip without the hint: " + tip;
                    // The clash text cannot be cut out of such a tooltip, so the other comparisons
                    // are left out for this list.
                    continue;
                }
                // Drops the hint and the line break before it: "Also Player 2 accelerate", a line
                // break and the hint become "Also Player 2 accelerate".
                clash = tip.chopped(Hint.size() + 1);
            }
            // The whole tooltip is expected here, hint included, so a screen reader user hears
            // both the clash and how to open the menu.
            const QString description = QAccessible::queryAccessibleInterface(box)->text(QAccessible::Description);
            if (description != tip)
                marks << name + ": described as " + description;
            // The paint has to follow the tooltip both ways: a clash without the colour and the
            // colour without a clash are each reported.
            if (Painted(box) != !clash.isEmpty())
                marks << name + (clash.isEmpty() ? ": painted without a clash" : ": clash not painted");
            if (!clash.isEmpty())
                marks << name + ": " + clash;
        }
    return marks;
}

// The sections as OK writes them, so the order of the lines matters. The tables derive their
// expectations by replacing one line in a copy, which needs the replaced text to occur just once.
// RALT is the alternate name of RMENU, which the rows about AltGr rely on.
const QByteArray P1Defaults("InputType=Keyboard\nAccelerate=UP\nBrake=DOWN\nLeft=LEFT\nRight=RIGHT\n"
                            "Offensive=RCONTROL\nDefensive=RSHIFT\nGadget=RALT\n");
const QByteArray P2Defaults("InputType=Keyboard\nAccelerate=R\nBrake=F\nLeft=D\nRight=G\nOffensive=3\n"
                            "Defensive=2\nGadget=1\n");

// One key event with its time stamp.
struct KeyStep {
    QEvent::Type type;
    int key;
    quint32 scanCode;
    // In milliseconds. It tells AltGr from two separate keys: the left Ctrl that Windows adds has
    // the same stamp as the right Alt after it.
    quint64 time;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

} // namespace

// Lets the test tables store the type in a QVariant. The macro specialises a Qt template, so it
// stands outside the unnamed namespace and ahead of the first column that uses the type.
Q_DECLARE_METATYPE(Press)
Q_DECLARE_METATYPE(KeyStep)

class TestBindings : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests and their tables, so the application palette that markReads_data
    // reads is the one in force after this call.
    void initTestCase() { Application::ApplyLook(); }

    // QTest calls the slot ending in _data first and then runs the test of the same name once for
    // each row it made.
    void keyEvents_data();
    void keyEvents();
    void altGrOnWindows_data();
    void altGrOnWindows();
    void pressToBind_data();
    void pressToBind();
    void clashes_data();
    void clashes();
    void markReads_data();
    void markReads();
};

// Each row sends one press and its release to a fresh prompt. The entry shown beforehand matters
// only where it is another name of the pressed key; the other rows show "UP" or "LEFT" so that the
// expected name differs from it.
void TestBindings::keyEvents_data()
{
    QTest::addColumn<Press>("press");
    QTest::addColumn<QString>("shown");     // the list's entry before
    QTest::addColumn<QString>("expected");  // a name, <cancelled>, <no name> or <waiting>

    auto row = [](const char* name, Press press, const char* shown, const char* expected) {
        QTest::newRow(name) << press << QString(shown) << QString(expected);
    };
    const auto shift = Qt::ShiftModifier, keypad = Qt::KeypadModifier;

    // The place, not the layout or the modifiers.
    row("AZERTY: the A key's place", {Qt::Key_Q, 38}, "UP", "A");
    row("AZERTY: the Q key's place", {Qt::Key_A, 24}, "UP", "Q");
    row("Shift+1 is the digit 1", {Qt::Key_Exclam, 10, shift}, "UP", "1");
    // Shift+F10 opens the context menu on a list, but inside the prompt it is a key like any other
    // and must be taken.
    row("Shift+F10 is F10", {Qt::Key_F10, 76, shift}, "UP", "F10");
    // Left and right modifiers apart, and keys Qt would use itself.
    row("left Shift", {Qt::Key_Shift, 50, shift}, "UP", "LSHIFT");
    row("right Shift", {Qt::Key_Shift, 62, shift}, "UP", "RSHIFT");
    row("left Ctrl", {Qt::Key_Control, 37, Qt::ControlModifier}, "UP", "LCONTROL");
    row("right Ctrl", {Qt::Key_Control, 105, Qt::ControlModifier}, "UP", "RCONTROL");
    row("left Alt", {Qt::Key_Alt, 64, Qt::AltModifier}, "UP", "LMENU");
    row("AltGr", {Qt::Key_AltGr, 108}, "UP", "RMENU");
    row("left Windows key", {Qt::Key_Super_L, 133, Qt::MetaModifier}, "UP", "LWIN");
    row("right Windows key", {Qt::Key_Super_R, 134, Qt::MetaModifier}, "UP", "RWIN");
    row("menu key", {Qt::Key_Menu, 135}, "UP", "APPS");
    row("Tab", {Qt::Key_Tab, 23}, "UP", "TAB");
    // With Shift held Qt reports another key, Backtab, for the same place 23, so the name has to
    // stay TAB.
    row("Shift+Tab", {Qt::Key_Backtab, 23, shift}, "UP", "TAB");
    row("Return", {Qt::Key_Return, 36}, "UP", "RETURN");
    row("Space", {Qt::Key_Space, 65}, "UP", "SPACE");
    // The keypad apart from the main block.
    row("keypad Enter", {Qt::Key_Enter, 104, keypad}, "UP", "NUMPADENTER");
    row("main 8", {Qt::Key_8, 17}, "UP", "8");
    // Num Lock changes the Qt key from 8 to Up, while place 80 stays. Going by the Qt key would
    // give the name of the main 8 or of the up arrow.
    row("keypad 8, Num Lock on", {Qt::Key_8, 80, keypad}, "UP", "NUMPAD8");
    row("keypad 8, Num Lock off", {Qt::Key_Up, 80, keypad}, "UP", "NUMPAD8");
    row("main slash", {Qt::Key_Slash, 61}, "UP", "SLASH");
    row("keypad slash", {Qt::Key_Slash, 106, keypad}, "UP", "DIVIDE");
    row("keypad star", {Qt::Key_Asterisk, 63, keypad}, "UP", "MULTIPLY");
    row("main minus", {Qt::Key_Minus, 20}, "UP", "MINUS");
    row("keypad minus", {Qt::Key_Minus, 82, keypad}, "UP", "SUBTRACT");
    row("keypad plus", {Qt::Key_Plus, 86, keypad}, "UP", "ADD");
    row("keypad decimal, German layout", {Qt::Key_Comma, 91, keypad}, "UP", "DECIMAL");
    // Arrows and the other extended keys.
    row("up arrow", {Qt::Key_Up, 111}, "LEFT", "UP");
    row("down arrow", {Qt::Key_Down, 116}, "LEFT", "DOWN");
    row("left arrow", {Qt::Key_Left, 113}, "UP", "LEFT");
    row("right arrow", {Qt::Key_Right, 114}, "UP", "RIGHT");
    row("Home", {Qt::Key_Home, 110}, "UP", "HOME");
    row("End", {Qt::Key_End, 115}, "UP", "END");
    row("Page Up", {Qt::Key_PageUp, 112}, "UP", "PRIOR");
    row("Page Down", {Qt::Key_PageDown, 117}, "UP", "NEXT");
    row("Insert", {Qt::Key_Insert, 118}, "UP", "INSERT");
    row("Delete", {Qt::Key_Delete, 119}, "UP", "DELETE");
    row("Print Screen", {Qt::Key_Print, 107}, "UP", "SYSRQ");
    row("Pause", {Qt::Key_Pause, 127}, "UP", "PAUSE");
    row("Num Lock", {Qt::Key_NumLock, 77}, "UP", "NUMLOCK");
    row("Scroll Lock", {Qt::Key_ScrollLock, 78}, "UP", "SCROLL");
    row("volume up", {Qt::Key_VolumeUp, 123}, "UP", "VOLUMEUP");
    row("web back", {Qt::Key_Back, 166}, "UP", "WEBBACK");
    // The ISO keyboard's two extra keys.
    row("key left of Z", {Qt::Key_Less, 94}, "UP", "OEM_102");
    row("key left of Return", {Qt::Key_NumberSign, 51}, "UP", "BACKSLASH");
    // A list showing the key's alternate name keeps it; another's does not.
    row("AltGr, list shows RALT", {Qt::Key_AltGr, 108}, "RALT", "RALT");
    row("AltGr, list shows RMENU", {Qt::Key_AltGr, 108}, "RMENU", "RMENU");
    // RALT names the right Alt, so the left one must replace it with its own name instead of
    // keeping what the list shows.
    row("left Alt, list shows RALT", {Qt::Key_Alt, 64, Qt::AltModifier}, "RALT", "LMENU");
    row("left Alt, list shows LALT", {Qt::Key_Alt, 64, Qt::AltModifier}, "LALT", "LALT");
    row("up arrow, list shows UPARROW", {Qt::Key_Up, 111}, "UPARROW", "UPARROW");
    row("left arrow, list shows RIGHTARROW", {Qt::Key_Left, 113}, "RIGHTARROW", "LEFT");
    row("Page Up, list shows PGUP", {Qt::Key_PageUp, 112}, "PGUP", "PGUP");
    row("Page Down, list shows PGDN", {Qt::Key_PageDown, 117}, "PGDN", "PGDN");
    row("Backspace", {Qt::Key_Backspace, 22}, "UP", "BACK");
    row("Backspace, list shows BACKSPACE", {Qt::Key_Backspace, 22}, "BACKSPACE", "BACKSPACE");
    row("Caps Lock, list shows CAPSLOCK", {Qt::Key_CapsLock, 66}, "CAPSLOCK", "CAPSLOCK");
    row("keypad slash, list shows NUMPADSLASH", {Qt::Key_Slash, 106, keypad}, "NUMPADSLASH", "NUMPADSLASH");
    row("keypad plus, list shows NUMPADPLUS", {Qt::Key_Plus, 86, keypad}, "NUMPADPLUS", "NUMPADPLUS");
    row("keypad star, list shows NUMPADSTAR", {Qt::Key_Asterisk, 63, keypad}, "NUMPADSTAR", "NUMPADSTAR");
    // A USB keyboard's "My Computer" key, as the kernel's KEY_FILE.
    row("My Computer key", {Qt::Key_Explorer, 152}, "UP", "MYCOMPUTER");
    // The key in Esc's place cancels, whatever the layout makes of it;
    // what has no name waits for another key.
    row("Esc cancels", {Qt::Key_Escape, 9}, "UP", "<cancelled>");
    // Place 66 is Caps Lock, so it is taken although Qt calls it Esc. The next row is the reverse:
    // place 9 cancels although Qt calls it Caps Lock.
    row("Caps Lock reported as Esc (caps:escape)", {Qt::Key_Escape, 66}, "UP", "CAPITAL");
    row("Esc reported as Caps Lock (caps:swapescape)", {Qt::Key_CapsLock, 9}, "UP", "<cancelled>");
    // With no place given, the Qt key is all that is left, and Esc must still get the user out.
    row("Esc without a place", {Qt::Key_Escape, 0}, "UP", "<cancelled>");
    row("no scan code", {Qt::Key_A, 0}, "UP", "<no name>");
    row("keypad equals has no name", {Qt::Key_Equal, 125, keypad}, "UP", "<no name>");
    // The press is ignored without a message, unlike a key that has no name.
    row("auto-repeat is ignored", {Qt::Key_Control, 105, Qt::ControlModifier, true}, "UP", "<waiting>");
}

void TestBindings::keyEvents()
{
#ifdef Q_OS_MACOS
    QSKIP("macOS reports no scan codes");
#endif
    QFETCH(Press, press);
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    TKeyPrompt prompt("Player 1 gadget", shown);
    prompt.show();
    // The outcome depends on the prompt being visible, and the accessibility part on it having the
    // focus, so no event is sent before the window is up.
    QVERIFY(QTest::qWaitForWindowExposed(&prompt, StateTimeout));
    Focus(&prompt);
    Send(&prompt, press);
    QCOMPARE(Outcome(prompt), expected);
    // A screen reader hears why the prompt still waits: the focused prompt's
    // description says it.
    if (expected == "<no name>") {
        // The focused widget is looked up instead of using the prompt directly, because a screen
        // reader reads whatever has the focus. With no focus there is no interface, and the first
        // operand of the next line stops the test before it is used.
        QAccessibleInterface* focused = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        QVERIFY(focused && focused->object() == &prompt && focused->state().focused);
        // The description joins the question and the reason, one on each line, with the action's
        // name from the constructor in the first.
        QCOMPARE(focused->text(QAccessible::Description),
                 QString("Press the key for Player 1 gadget (Esc cancels)\n"
                         "The game has no name for that key: press another one."));
    }
}

// A left Ctrl press may be the start of AltGr, so what comes after it decides the name. The rows
// cover the ways this can go: a right Alt with the same stamp, the release, a later right Alt and
// another key.
void TestBindings::altGrOnWindows_data()
{
    QTest::addColumn<QList<KeyStep>>("steps");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");

    // Windows's scan codes, with 0x100 for the extended keys; time stamps in
    // milliseconds.
    const KeyStep ctrlDown{QEvent::KeyPress, Qt::Key_Control, 0x01D, 5000, Qt::ControlModifier};
    const KeyStep altGrDown{QEvent::KeyPress, Qt::Key_Alt, 0x138, 5000, Qt::ControlModifier | Qt::AltModifier};
    const KeyStep ctrlUp{QEvent::KeyRelease, Qt::Key_Control, 0x01D, 5090, Qt::AltModifier};
    const KeyStep altGrUp{QEvent::KeyRelease, Qt::Key_Alt, 0x138, 5090, Qt::NoModifier};
    QTest::newRow("AltGr: the left Ctrl Windows adds, then right Alt")
        << QList<KeyStep>{ctrlDown, altGrDown, ctrlUp, altGrUp} << "UP" << "RMENU";
    QTest::newRow("AltGr, list shows RALT") << QList<KeyStep>{ctrlDown, altGrDown, ctrlUp, altGrUp} << "RALT" << "RALT";
    // The release 120 ms later, with no right Alt between, settles it as the left Ctrl.
    QTest::newRow("left Ctrl alone") << QList<KeyStep>{ctrlDown, {QEvent::KeyRelease, Qt::Key_Control, 0x01D, 5120}}
                                     << "UP" << "LCONTROL";
    // The stamps 5000 and 5400 lie 400 ms apart, so this is a held Ctrl followed by Alt, and the
    // first key wins. The steps end without a release: the Alt press alone must settle it.
    QTest::newRow("left Ctrl held, right Alt later")
        << QList<KeyStep>{ctrlDown, {QEvent::KeyPress, Qt::Key_Alt, 0x138, 5400, Qt::ControlModifier | Qt::AltModifier}}
        << "UP" << "LCONTROL";
    QTest::newRow("left Ctrl held, another key")
        << QList<KeyStep>{ctrlDown, {QEvent::KeyPress, Qt::Key_A, 0x01E, 5250, Qt::ControlModifier}} << "UP"
        << "LCONTROL";
    // The extended code 0x11D cannot be the Ctrl that Windows adds, so the press is enough and no
    // release is sent.
    QTest::newRow("right Ctrl") << QList<KeyStep>{{QEvent::KeyPress, Qt::Key_Control, 0x11D, 5000, Qt::ControlModifier}}
                                << "UP" << "RCONTROL";
    QTest::newRow("Esc cancels") << QList<KeyStep>{{QEvent::KeyPress, Qt::Key_Escape, 0x001, 5000}} << "UP"
                                 << "<cancelled>";
    // 0x03A is the Caps Lock place, 66 - 8 = 58, so the key is taken and does not cancel.
    QTest::newRow("Caps Lock reported as Esc") << QList<KeyStep>{{QEvent::KeyPress, Qt::Key_Escape, 0x03A, 5000}}
                                               << "UP" << "CAPITAL";
}

// The key events as Windows's platform delivers them, each with its own time
// stamp, presses and releases in their order.
void TestBindings::altGrOnWindows()
{
#ifndef Q_OS_WIN
    QSKIP("Windows's scan codes, and the left Ctrl that Windows adds to AltGr");
#endif
    QFETCH(QList<KeyStep>, steps);
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    TKeyPrompt prompt("Player 1 gadget", shown);
    prompt.show();
    QVERIFY(QTest::qWaitForWindowExposed(&prompt, StateTimeout));
    // The steps follow each other without a pause, so the time between keys exists only in their
    // stamps.
    for (const KeyStep& step : steps) {
        QKeyEvent event(step.type, step.key, step.modifiers, step.scanCode, 0, 0);
        // The constructor leaves the stamp at 0, which would make all keys look simultaneous and
        // turn Ctrl with a later Alt into AltGr.
        event.setTimestamp(step.time);
        QApplication::sendEvent(&prompt, &event);
    }
    QCOMPARE(Outcome(prompt), expected);
}

void TestBindings::pressToBind_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("opener");  // "right click", "Shift+F10" or "menu key"
    QTest::addColumn<QString>("row");
    QTest::addColumn<QList<Press>>("presses");
    QTest::addColumn<QString>("prompt");    // empty: the entry is greyed, no prompt opens
    QTest::addColumn<QString>("shown");     // the list's entry afterwards
    QTest::addColumn<QStringList>("marks");
    QTest::addColumn<QByteArray>("written1");
    QTest::addColumn<QByteArray>("written2");

    const QString p1Up("Press the key for Player 1 accelerate (Esc cancels)");
    // The right Ctrl is already player 1's offensive weapon, so the new binding marks both lists,
    // each naming the other. It is still written: a clash warns but does not block OK.
    QTest::newRow("right click, right Ctrl")
        << QByteArray() << "right click" << "P1Up" << QList<Press>{{Qt::Key_Control, 105, Qt::ControlModifier}}
        << p1Up << "RCONTROL"
        << QStringList{"P1Up: Also Player 1 offensive weapon", "P1Offensive: Also Player 1 accelerate"}
        << QByteArray(P1Defaults).replace("Accelerate=UP", "Accelerate=RCONTROL") << P2Defaults;
    QTest::newRow("right click, Esc cancels")
        << QByteArray() << "right click" << "P1Up" << QList<Press>{{Qt::Key_Escape, 9}}
        << p1Up << "UP" << QStringList{} << P1Defaults << P2Defaults;
    // The prompt has to outlast the first two presses, one repeated and one without a name. The
    // third has place 38, which is A although the layout makes it Q.
    QTest::newRow("Shift+F10, auto-repeat and an unnamed key first, AZERTY")
        << QByteArray() << "Shift+F10" << "P2Left"
        << QList<Press>{{Qt::Key_Return, 36, Qt::NoModifier, true}, {Qt::Key_Equal, 125, Qt::KeypadModifier},
                        {Qt::Key_Q, 38}}
        << "Press the key for Player 2 turn left (Esc cancels)" << "A" << QStringList{}
        << P1Defaults << QByteArray(P2Defaults).replace("Left=D", "Left=A");
    QTest::newRow("menu key, AltGr keeps RALT")
        << QByteArray() << "menu key" << "P1Gadget" << QList<Press>{{Qt::Key_AltGr, 108}}
        << "Press the key for Player 1 gadget (Esc cancels)" << "RALT" << QStringList{} << P1Defaults << P2Defaults;
    // The list shows 3, no name of AltGr, so the key's main name RMENU is taken. The clash with
    // player 1's RALT must be found although the two names differ.
    QTest::newRow("menu key, AltGr for player 2 clashes with RALT")
        << QByteArray() << "menu key" << "P2Offensive" << QList<Press>{{Qt::Key_AltGr, 108}}
        << "Press the key for Player 2 offensive weapon (Esc cancels)" << "RMENU"
        << QStringList{"P1Gadget: Also Player 2 offensive weapon", "P2Offensive: Also Player 1 gadget"}
        << P1Defaults << QByteArray(P2Defaults).replace("Offensive=3", "Offensive=RMENU");
    // A joystick player's lists offer "Press a button..." instead (tst_joystick).
}

void TestBindings::pressToBind()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, opener);
    QFETCH(QString, row);
    QFETCH(QList<Press>, presses);
    QFETCH(QString, prompt);
    QFETCH(QString, shown);
    QFETCH(QStringList, marks);
    QFETCH(QByteArray, written1);
    QFETCH(QByteArray, written2);
    // Made before the launcher, which is started from this folder. Destruction runs in reverse, so
    // the folder outlives the launcher.
    GameFolder game;
    if (!ini.isEmpty())
        game.SetIni(ini);
    Launcher launcher(game.ExePath());
    // Filled inside the dialog and compared after it, because a failed QCOMPARE in the lambda
    // would return from the lambda only.
    QStringList entries;
    bool enabled = false;
    QString promptSeen;
    QString shownAfter;
    QStringList marksAfter;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        auto* box = Child<QComboBox>(d, row + "Box");
        if (opener == "right click") {
            // Only a click through the window makes Qt ask for a context menu.
            QTest::mouseClick(d->windowHandle(), Qt::RightButton, {}, box->mapTo(d, box->rect().center()));
        } else if (opener == "Shift+F10") {
            Focus(box);
            QTest::keyClick(box, Qt::Key_F10, Qt::ShiftModifier);
        } else {
            PressKey(box, Qt::Key_Menu);
        }
        QMenu* menu = nullptr;
        // The menu opens through the event loop, so it is awaited. The assignment in the condition
        // is repeated with every try and leaves the menu in the variable.
        QTRY_VERIFY_WITH_TIMEOUT((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())), StateTimeout);
        for (QAction* action : menu->actions())
            entries << action->text();
        // value(0) gives null for an empty menu, where an index would be out of range.
        QAction* item = menu->actions().value(0);
        QVERIFY(item);
        enabled = item->isEnabled();

        // Whatever opens is answered, so that a wrong prompt cannot hang the test.
        QPointer<QTimer> watch = WhenModal([&](QWidget* w) {
            // This handler is set up ahead of the click on the entry, as the prompt is modal and
            // the click may not return before it has closed.
            auto* keyPrompt = qobject_cast<TKeyPrompt*>(w);
            if (!keyPrompt) {
                qWarning("expected the key prompt, found %s", w->metaObject()->className());
                w->close();
                return;
            }
            promptSeen = Child<QLabel>(keyPrompt, "KeyPromptLbl")->text();
            for (const Press& press : presses)
                Send(keyPrompt, press);
            // A prompt that took none of the presses is closed here so that the test goes on; the
            // list then still shows its old entry and the comparison below reports it.
            if (keyPrompt->isVisible())
                keyPrompt->close();
        });
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        // Clicking a greyed entry leaves the menu open, and it would then stand in the way of the
        // click on OK.
        if (menu->isVisible())
            QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), StateTimeout);
        // If no prompt came, the watch is still there and could catch a later window. If it is
        // already gone, the QPointer is null and deleting null does nothing.
        delete watch.data();

        shownAfter = box->currentText();
        marksAfter = Marks(d);
        QTest::mouseClick(Child<QPushButton>(d, "OkBtn"), Qt::LeftButton);
    });
    QCOMPARE(entries, QStringList{"Press a key..."});
    QCOMPARE(enabled, !prompt.isEmpty());
    QCOMPARE(promptSeen, prompt);
    QCOMPARE(shownAfter, shown);
    QCOMPARE(marksAfter, marks);
    // Read after the dialog has closed through OK. Both players' sections are compared, so a
    // binding written to the wrong player shows up too.
    QCOMPARE(SectionText(game.Ini(), "[Player1]"), written1);
    QCOMPARE(SectionText(game.Ini(), "[Player2]"), written2);
}

void TestBindings::clashes_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("marks");

    QTest::newRow("none: the defaults") << QByteArray() << QStringList{} << QStringList{};
    // Three lists share A, and each names the other two in the order of the rows. Down is the
    // Brake key of the ini.
    QTest::newRow("within a player")
        << QByteArray("[Player1]\nLeft=A\nRight=A\nBrake=A\n") << QStringList{}
        << QStringList{"P1Left: Also Player 1 turn right, Player 1 brake",
                       "P1Right: Also Player 1 turn left, Player 1 brake",
                       "P1Down: Also Player 1 turn left, Player 1 turn right"};
    // Only player 1's key is given. Player 2 has no section and so keeps the defaults, where R
    // accelerates.
    QTest::newRow("across players")
        << QByteArray("[Player1]\nAccelerate=R\n") << QStringList{}
        << QStringList{"P1Up: Also Player 2 accelerate", "P2Up: Also Player 1 accelerate"};
    QTest::newRow("alternate names count as their key")
        << QByteArray("[Player1]\nLeft=UPARROW\n[Player2]\nOffensive=RMENU\n") << QStringList{}
        << QStringList{"P1Left: Also Player 1 accelerate", "P1Up: Also Player 1 turn left",
                       "P1Gadget: Also Player 2 offensive weapon", "P2Offensive: Also Player 1 gadget"};
    // Ends inside the [Player1] section, so a row can add more keys for player 1 simply by
    // appending lines.
    const QByteArray joystick1("[Player1]\nInputType=Joystick\nAccelerate=BUTTON02\nOffensive=BUTTON01\n"
                               "Gadget=BUTTON04\nDefensive=BUTTON03\n");
    // Left and Right are both D, and D and G are also player 2's defaults. Still nothing is
    // marked, since a joystick player's direction lists are hidden.
    QTest::newRow("a joystick player's hidden rows do not count")
        << joystick1 + "Left=D\nRight=D\nBrake=G\n" << QStringList{} << QStringList{};
    QTest::newRow("two shown rows of a joystick player")
        << QByteArray("[Player1]\nInputType=Joystick\nAccelerate=BUTTON07\nOffensive=BUTTON01\n"
                      "Gadget=BUTTON07\nDefensive=BUTTON03\n")
        << QStringList{} << QStringList{"P1Up: Also Player 1 gadget", "P1Gadget: Also Player 1 accelerate"};
    QTest::newRow("both players on the one joystick")
        << joystick1 + "[Player2]\nInputType=Joystick\nAccelerate=BUTTON05\nOffensive=BUTTON06\n"
                       "Gadget=BUTTON01\nDefensive=BUTTON08\n"
        << QStringList{}
        << QStringList{"P1Offensive: Also Player 2 gadget", "P2Gadget: Also Player 1 offensive weapon"};
    QTest::newRow("keyboard and joystick players share nothing")
        << joystick1 + "Left=R\n" << QStringList{} << QStringList{};
    // The marks follow every change at once.
    QTest::newRow("a pick makes a clash")
        << QByteArray() << QStringList{"P1.Left:D"}
        << QStringList{"P1Left: Also Player 2 turn left", "P2Left: Also Player 1 turn left"};
    QTest::newRow("a pick ends a clash")
        << QByteArray("[Player1]\nLeft=D\n") << QStringList{"P2.Left:Z"} << QStringList{};
    QTest::newRow("a reset ends a clash")
        << QByteArray("[Player1]\nLeft=D\n") << QStringList{"P1:reset"} << QStringList{};
    QTest::newRow("switching to the joystick hides the clashing row")
        << QByteArray("[Player1]\nLeft=D\n") << QStringList{"P1:Joystick"} << QStringList{};
    // The ini's Left=D would clash with player 2's D, yet only Right is expected. Switching to the
    // keyboard must therefore not bring back the keys stored beside the joystick; G, picked
    // afterwards, is the only clash.
    QTest::newRow("switching back to the keyboard")
        << joystick1 + "Left=D\n" << QStringList{"P1:Keyboard", "P1.Right:G"}
        << QStringList{"P1Right: Also Player 2 turn right", "P2Right: Also Player 1 turn right"};
    QTest::newRow("leaving the shared joystick")
        << joystick1 + "[Player2]\nInputType=Joystick\nAccelerate=BUTTON05\nOffensive=BUTTON06\n"
                       "Gadget=BUTTON01\nDefensive=BUTTON08\n"
        << QStringList{"P1:Keyboard"} << QStringList{};
}

void TestBindings::clashes()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, marks);
    GameFolder game;
    if (!ini.isEmpty())
        game.SetIni(ini);
    Launcher launcher(game.ExePath());
    QStringList seen;
    QByteArray written;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        for (const QString& action : actions)
            Act(d, action);
        seen = Marks(d);
        // Leaves through Cancel, so the changes made by the actions must not reach the ini.
        QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
    });
    QCOMPARE(seen, marks);
    // The file must be byte for byte what the row gave, and where the row gave none, none may have
    // been created.
    QCOMPARE(game.Ini(), ini.isEmpty() ? QByteArray("<missing>") : ini);
}

void TestBindings::markReads_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("focused");  // the marked list has the focus

    // Gives all background roles one colour and all text roles the other, in every colour group,
    // so a control cannot fall back to a shade in between. The highlight is a third colour, which
    // makes it visible if a focused list is filled with it instead of the mark.
    auto highContrast = [](QColor back, QColor text) {
        QPalette p;
        for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
            p.setColor(role, back);
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(role, text);
        p.setColor(QPalette::Highlight, QColor(0x00ffff));
        p.setColor(QPalette::HighlightedText, Qt::black);
        return p;
    };
    const QPalette classic = QApplication::style()->standardPalette();
    QTest::newRow("the launcher's own") << QApplication::palette() << false;
    QTest::newRow("classic Windows grey") << classic << false;
    QTest::newRow("high contrast, white on black") << highContrast(Qt::black, Qt::white) << false;
    QTest::newRow("high contrast, black on white") << highContrast(Qt::white, Qt::black) << false;
    // The classic style fills a focused list with the highlight colour.
    QTest::newRow("the launcher's own, focused") << QApplication::palette() << true;
    QTest::newRow("classic Windows grey, focused") << classic << true;
    QTest::newRow("high contrast, white on black, focused") << highContrast(Qt::black, Qt::white) << true;
}

// A marked list stands out from an unmarked one (3:1, as for any mark) and
// its entry stays readable (4.5:1), whatever the palette; focused, it stays
// marked and shows its focus.
void TestBindings::markReads()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, focused);
    // The palette belongs to the whole application. It is put back before the first comparison, so
    // a failing row does not pass its colours on to the next one.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(palette);
    GameFolder game;
    // One key on both lists marks them both with the same entry, so their pictures can differ by
    // the focus alone. The key is no default, so P1Up stays unmarked for the comparison.
    game.SetIni("[Player1]\nLeft=WEBFAVORITES\nRight=WEBFAVORITES\n");
    Launcher launcher(game.ExePath());
    QImage marked, unmarked;
    bool framed = false;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        // Without the focus on OK in the other rows, the dialog's own first focus might land on
        // one of the compared lists.
        Focus(Child(d, focused ? "P1LeftBox" : "OkBtn"));
        // The focus frame is drawn once the keyboard has moved the focus.
        d->setAttribute(Qt::WA_KeyboardFocusChange);
        auto* left = Child<QComboBox>(d, "P1LeftBox");
        marked = Field(left);
        // The two marked lists show the same entry: only a focus frame
        // around the field may tell them apart.
        framed = left->grab().toImage() != Child<QComboBox>(d, "P1RightBox")->grab().toImage();
        unmarked = Field(Child<QComboBox>(d, "P1UpBox"));
        QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
    });
    QApplication::setPalette(before);

    const QColor fill = QColor::fromRgb(MostCommonColour(marked));
    // Holds for the focused rows too: the highlight of the style must not win over the mark.
    QCOMPARE(fill.rgb(), TConfigFrm::ClashColour);
    const QColor plain = QColor::fromRgb(MostCommonColour(unmarked));
    QVERIFY2(Contrast(fill, plain) >= 3.0,
             qPrintable(QString("mark %1 against %2: %3").arg(fill.name(), plain.name()).arg(Contrast(fill, plain))));
    // Starts at the lowest possible ratio and keeps the highest one found in the field. Smoothed
    // letter edges lie between text and background, so the strongest pixel stands for the letter
    // itself.
    double text = 1;
    for (int y = 0; y < marked.height(); ++y)
        for (int x = 0; x < marked.width(); ++x)
            text = std::max(text, Contrast(fill, QColor::fromRgb(marked.pixel(x, y))));
    QVERIFY2(text >= 4.5, qPrintable(QString("entry on the mark: %1").arg(text)));
    // Works both ways: a focused list must look different from its unfocused twin, and without the
    // focus the two must be identical.
    QCOMPARE(framed, focused);
}

// Creates the QApplication that the widgets need and runs the slots. The moc file is included
// below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestBindings)
#include "tst_bindings.moc"

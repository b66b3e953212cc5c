/*
 * Checks the name lists that InputNames returns against a hand-written text file, so a slip in the
 * code cannot also alter what it is compared with. WrittenLists parses that file for the
 * whole-list test, while Find looks up single names for the position and button tests. The last
 * test ties each action's default bindings back to the same lists.
 */
#include "InputNames.h"

#include <QFile>
#include <QSet>
#include <QTest>

using namespace InputNames;

namespace {

// Gives the index of the first match, ignoring letter case, or -1 when the name is absent.
int Find(const QStringList& names, const QString& text)
{
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(text, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// The three lists as written down once by hand, one name per line, a blank
// line after each list but the last.
QList<QStringList> WrittenLists()
{
    QFile file(QStringLiteral(INPUT_NAMES_FILE));
    // Text mode turns "\r\n" into "\n", so a blank line stays empty on every platform. A file that
    // cannot be opened gives no lists, which fails the count check in wholeLists.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Starts with one empty list so that back() is valid from the first line on.
    QList<QStringList> lists{{}};
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Only a list with entries is closed by a blank line, so several in a row open just one
        // new list.
        if (!line.isEmpty())
            lists.back() << QString::fromLatin1(line);
        else if (!lists.back().isEmpty())
            lists.append(QStringList());
    }
    // A newline at the file's end leaves an empty last piece after the split, which opens a list
    // that gets no names.
    if (lists.back().isEmpty())
        lists.removeLast();
    return lists;
}

} // namespace

class TestInputNames : public QObject {
    Q_OBJECT

private slots:
    void wholeLists_data();
    void wholeLists();
    void keyPositions_data();
    void keyPositions();
    void namesAreUniqueWithoutLetterCase();
    void buttonNames();
    void defaultsAreListedNames();
};

// Every name in its place: a typo or a swap anywhere in a list fails.
void TestInputNames::wholeLists_data()
{
    QTest::addColumn<int>("list");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("159 key names") << 0 << KeyNames();
    QTest::newRow("32 button names") << 1 << ButtonNames();
    QTest::newRow("2 device names") << 2 << DeviceNames();
}

void TestInputNames::wholeLists()
{
    QFETCH(int, list);
    QFETCH(QStringList, names);
    const QList<QStringList> written = WrittenLists();
    // Must come before the indexing: QCOMPARE returns from the test on failure.
    QCOMPARE(written.size(), 3);
    QCOMPARE(names, written[list]);
}

void TestInputNames::keyPositions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("position");
    QTest::newRow("first") << "ESCAPE" << 0;
    QTest::newRow("digit zero") << "0" << 10;
    QTest::newRow("letter O") << "O" << 23;
    QTest::newRow("RCONTROL") << "RCONTROL" << 106;
    QTest::newRow("RMENU") << "RMENU" << 117;
    QTest::newRow("UP") << "UP" << 120;
    QTest::newRow("last primary") << "MEDIASELECT" << 143;
    // The alternates fill 144 to 158, the last 15 of the 159 names.
    QTest::newRow("first alternate") << "BACKSPACE" << 144;
    QTest::newRow("ralt in small letters") << "ralt" << 152;
    QTest::newRow("last") << "PGDN" << 158;
    QTest::newRow("CIRCUMFLEX is not offered") << "CIRCUMFLEX" << -1;
}

void TestInputNames::keyPositions()
{
    QFETCH(QString, name);
    QFETCH(int, position);
    QCOMPARE(KeyNames().size(), 159);
    QCOMPARE(Find(KeyNames(), name), position);
}

void TestInputNames::namesAreUniqueWithoutLetterCase()
{
    QSet<QString> seen;
    for (const QString& name : KeyNames() + ButtonNames() + DeviceNames()) {
        QVERIFY2(!seen.contains(name.toUpper()), qPrintable(name));
        seen.insert(name.toUpper());
    }
}

void TestInputNames::buttonNames()
{
    QCOMPARE(ButtonNames().size(), 32);
    QCOMPARE(Find(ButtonNames(), "button01"), 0);
    QCOMPARE(Find(ButtonNames(), "BUTTON32"), 31);
    // Numbers below ten need their leading zero.
    QCOMPARE(Find(ButtonNames(), "BUTTON1"), -1);
    QCOMPARE(Find(ButtonNames(), "BUTTON33"), -1);
    QCOMPARE(DeviceNames(), QStringList({"Keyboard", "Joystick"}));
}

void TestInputNames::defaultsAreListedNames()
{
    QSet<QString> player1, player2;
    for (int a = 0; a < ActionCount; ++a) {
        const ActionInfo& info = Info(Action(a));
        // Unlike Find, contains() heeds letter case, so a default must be spelled exactly as
        // listed.
        QVERIFY2(KeyNames().contains(info.keyboardDefault[0]), info.configKey);
        QVERIFY2(KeyNames().contains(info.keyboardDefault[1]), info.configKey);
        QCOMPARE(Find(ButtonNames(), info.keyboardDefault[0]), -1);
        // Null means the action has no joystick default.
        if (info.joystickDefault)
            QVERIFY2(ButtonNames().contains(info.joystickDefault), info.configKey);
        player1 << info.keyboardDefault[0];
        player2 << info.keyboardDefault[1];
    }
    // No key may serve both players by default.
    QVERIFY(!player1.intersects(player2));
    QCOMPARE(QString(Info(Gadget).keyboardDefault[0]), QString("RALT"));
}

QTEST_GUILESS_MAIN(TestInputNames)
#include "tst_inputnames.moc"

#include "InputNames.h"
#include "KeyScanCodes.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>

using KeyScanCodes::Key;

namespace {

QStringList Names(std::span<const Key> table)
{
    QStringList names;
    for (const Key& key : table)
        names << QString::fromLatin1(key.name);
    return names;
}

QStringList Codes(std::span<const Key> table)
{
    QStringList codes;
    for (const Key& key : table)
        codes << QString::number(key.code, 16);
    return codes;
}

} // namespace

class TestKeyScanCodes : public QObject {
    Q_OBJECT

private slots:
    void everyPcKeyHasItsName();
    void tablesNameTheSameKeys();
    void windowsCodesFollowTheNameOrder();
};

// Every key of a 105-key PC keyboard, found by the key code that X itself
// gives it, gets the game's name for its place, and no two keys share one.
void TestKeyScanCodes::everyPcKeyHasItsName()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    QSKIP("X key codes are the Linux platform's");
#endif
    QFile keycodes("/usr/share/X11/xkb/keycodes/evdev");
    QVERIFY2(keycodes.open(QIODevice::ReadOnly | QIODevice::Text),
             "no /usr/share/X11/xkb/keycodes/evdev: scripts/install-deps.sh installs xkb-data");
    static const QRegularExpression assignment(R"(^\s*<(\w+)>\s*=\s*(\d+)\s*;)");
    QHash<QString, uint> codeOf;
    while (!keycodes.atEnd()) {
        const QRegularExpressionMatch m = assignment.match(QString::fromLatin1(keycodes.readLine()));
        if (m.hasMatch())
            codeOf.insert(m.captured(1), m.captured(2).toUInt());
    }

    QFile keys(PC105_KEYS_FILE);
    QVERIFY(keys.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList named, expected;
    QSet<QString> distinct;
    while (!keys.atEnd()) {
        const QString line = QString::fromLatin1(keys.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QString xkbName = line.section(' ', 0, 0);
        QVERIFY2(codeOf.contains(xkbName), qPrintable("X has no key <" + xkbName + ">"));
        const QString name = KeyScanCodes::KeyName(codeOf[xkbName]);
        named << xkbName + "=" + name;
        expected << xkbName + "=" + line.section(' ', 1, 1);
        distinct.insert(name);
    }
    QCOMPARE(named, expected);
    QCOMPARE(named.size(), 105);
    QCOMPARE(distinct.size(), 105);
}

// Both tables name the same keys, each once per code, by primary names.
void TestKeyScanCodes::tablesNameTheSameKeys()
{
    const QStringList primaries = InputNames::KeyNames().mid(0, 144);
    for (std::span<const Key> table : {KeyScanCodes::LinuxKeys(), KeyScanCodes::WindowsKeys()}) {
        for (const QString& name : Names(table))
            QVERIFY2(primaries.contains(name), qPrintable(name + " is no primary key name"));
        const QStringList codes = Codes(table);
        QCOMPARE(QSet<QString>(codes.begin(), codes.end()).size(), codes.size());
    }
    QStringList onLinux = Names(KeyScanCodes::LinuxKeys());
    QStringList windows = Names(KeyScanCodes::WindowsKeys());
    onLinux.sort();
    onLinux.removeDuplicates();
    windows.sort();
    windows.removeDuplicates();
    QCOMPARE(onLinux, windows);
}

// The Windows table cannot be tried on a keyboard here; it is checked
// against the order of the names instead. DirectInput numbers its keys by
// scan code, with 0x80 for the E0-prefixed ones, and the game's primary names
// stand in that order.
void TestKeyScanCodes::windowsCodesFollowTheNameOrder()
{
    // What Windows reports differently from DirectInput's numbering: Pause
    // without and Num Lock with the extended bit, and the second codes of
    // Print Screen (with Alt) and Pause (with Ctrl).
    const QHash<uint, uint> reported{{0x045, 0xC5}, {0x145, 0x45}, {0x054, 0xB7}, {0x146, 0xC5}};
    QMap<uint, QString> byCode;
    for (const Key& key : KeyScanCodes::WindowsKeys()) {
        const uint code = reported.value(key.code, (key.code & 0x7F) | (key.code & 0x100 ? 0x80 : 0));
        const QString name = QString::fromLatin1(key.name);
        QVERIFY2(!byCode.contains(code) || byCode[code] == name,
                 qPrintable(QString("code %1 named %2 and %3").arg(code, 0, 16).arg(byCode[code], name)));
        byCode.insert(code, name);
    }
    qsizetype previous = -1;
    for (auto it = byCode.cbegin(); it != byCode.cend(); ++it) {
        const qsizetype position = InputNames::KeyNames().indexOf(it.value());
        QVERIFY2(position > previous,
                 qPrintable(QString("%1 (code %2) out of order").arg(it.value()).arg(it.key(), 0, 16)));
        previous = position;
    }
}

QTEST_APPLESS_MAIN(TestKeyScanCodes)
#include "tst_keyscancodes.moc"

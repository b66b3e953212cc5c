#include "Artwork.h"
#include "GuiTestSupport.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextLayout>
#include <QScopeGuard>

// The windows look the same on every machine: whatever fonts it has (the
// build also runs this test with a font configuration that offers none of
// the launcher's) and at any screen density (also run at 1.5 and 2).

using namespace GuiTest;

namespace {

QString Where(const QWidget* w, const QRect& r)
{
    return QString("%1 (%2,%3 %4x%5)").arg(w->objectName()).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Whether a text drawn into an area with these flags shows whole: the space
// its lines take (word wrap included) lies inside the area, and the ink of
// its glyphs inside the clip, the rectangle beyond which nothing is drawn.
// Qt gives a line a whole number of pixels; the fraction of a pixel above
// that cuts nothing.
bool Fits(const QFont& font, const QRect& area, const QRect& clip, int flags, const QString& text)
{
    const QFontMetricsF fm(font);
    const QRectF box(area);
    const QRectF placed = fm.boundingRect(box, flags, text);
    if (placed.left() < box.left() || placed.right() > box.right() || placed.top() < box.top() - 0.5
        || placed.bottom() > box.bottom() + 0.5)
        return false;
    for (const QString& line : text.split('\n')) {
        const QRectF ink = fm.boundingRect(line).translated(placed.left(), 0);
        if (ink.left() < clip.left() || ink.right() > clip.right() + 1)
            return false;
    }
    return true;
}

// The rectangle a group box's style gives its title.
QRect TitleRect(const QGroupBox* box)
{
    QStyleOptionGroupBox opt;
    opt.initFrom(box);
    opt.text = box->title();
    opt.lineWidth = 1;
    opt.textAlignment = box->alignment();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    return box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
}

QStringList LabelProblems(QLabel* label)
{
    QStringList problems;
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    if (!Fits(label->font(), label->contentsRect(), label->rect(), flags, label->text()))
        problems << "caption cut: " + Where(label, label->geometry()) + ", needs "
                        + QString::number(label->fontMetrics().size(0, label->text()).width()) + " px";
    QWidget* parent = label->parentWidget();
    if (!parent->rect().contains(label->geometry()))
        problems << "outside its parent: " + Where(label, label->geometry());
    for (QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (other != label && other->isVisible() && other->geometry().intersects(label->geometry()))
            problems << "overlap: " + Where(label, label->geometry()) + " and " + Where(other, other->geometry());
    if (auto* group = qobject_cast<QGroupBox*>(parent); group && TitleRect(group).intersects(label->geometry()))
        problems << "under its group's title: " + Where(label, label->geometry());
    return problems;
}

QStringList ButtonProblems(QPushButton* button)
{
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    if (button->autoDefault())
        opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (button->isDefault())
        opt.features |= QStyleOptionButton::DefaultButton;
    const QRect area = button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
    if (!Fits(button->font(), area, area, Qt::AlignCenter | Qt::TextShowMnemonic, button->text()))
        return {"caption cut: " + Where(button, button->geometry())};
    return {};
}

QStringList GroupProblems(QGroupBox* group)
{
    const QRect title = TitleRect(group);
    if (!group->rect().contains(title)
        || !Fits(group->font(), title, group->rect(), Qt::AlignHCenter | Qt::TextShowMnemonic, group->title()))
        return {"title cut: " + Where(group, title)};
    return {};
}

// Every line of every paragraph, as the memo lays them out.
QStringList MemoProblems(QPlainTextEdit* memo)
{
    QStringList problems;
    const QRect area = memo->viewport()->rect();
    qreal height = 0;
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
        height += memo->document()->documentLayout()->blockBoundingRect(block).height();
        for (int i = 0; i < block.layout()->lineCount(); ++i)
            if (block.layout()->lineAt(i).naturalTextWidth() > area.width())
                problems << "memo line too wide: " + Where(memo, area);
    }
    if (height > area.height())
        problems << QString("memo text %1 px high: ").arg(height) + Where(memo, area);
    return problems;
}

QStringList TabProblems(QTabBar* bar, int index)
{
    QStyleOptionTab opt;
    opt.initFrom(bar);
    opt.shape = bar->shape();
    opt.text = bar->tabText(index);
    opt.rect = bar->tabRect(index);
    const QRect text = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &opt, bar);
    if (!bar->rect().contains(opt.rect) || !Fits(bar->font(), text, opt.rect, Qt::AlignCenter | Qt::TextShowMnemonic, opt.text))
        return {"tab caption cut: " + opt.text};
    return {};
}

// What of the shown controls under root a user could not read whole.
QStringList CaptionProblems(QWidget* root)
{
    QStringList problems;
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            problems += LabelProblems(label);
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->isVisible())
            problems += ButtonProblems(button);
    for (QGroupBox* group : root->findChildren<QGroupBox*>())
        if (group->isVisible())
            problems += GroupProblems(group);
    for (QPlainTextEdit* memo : root->findChildren<QPlainTextEdit*>())
        if (memo->isVisible())
            problems += MemoProblems(memo);
    return problems;
}

} // namespace

class TestLook : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Application::ApplyLook(); }

    void carriedFontIsUsed();
    void captionsShowWhole_data();
    void captionsShowWhole();
    void pictureAtScreenDensity();
    void windowIconAtScreenDensity_data();
    void windowIconAtScreenDensity();
};

// The launcher's own family, regular and bold, and not a stand-in that the
// font configuration found.
void TestLook::carriedFontIsUsed()
{
    GameFolder game;
    Launcher launcher(game.ExePath());
    const QFontInfo normal(launcher.control("ResolutionLbl")->font());
    QCOMPARE(normal.family(), QString("Torva Sans"));
    QCOMPARE(normal.styleName(), QString("Regular"));
    QCOMPARE(normal.pixelSize(), 11);
    const QFontInfo bold(launcher.control("PlayBtn")->font());
    QCOMPARE(bold.family(), QString("Torva Sans"));
    QCOMPARE(bold.styleName(), QString("Bold"));
}

void TestLook::captionsShowWhole_data()
{
    QTest::addColumn<int>("page");  // -1: the main window; else the dialog's page
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QByteArray>("joystick");  // the name of a joystick attached, if any
    QTest::newRow("main window") << -1 << QByteArray() << QByteArray();
    QTest::newRow("dialog, Profiles") << 0 << QByteArray() << QByteArray();
    QTest::newRow("dialog, Video") << 1 << QByteArray() << QByteArray();
    QTest::newRow("dialog, Sound") << 2 << QByteArray() << QByteArray();
    QTest::newRow("dialog, Input") << 3 << QByteArray() << QByteArray();
    // Both players load as joystick players: each shows the game's joystick
    // beside its device list, a long name cut short.
    const QByteArray joysticks("[Player1]\nInputType=Joystick\n[Player2]\nInputType=Joystick\n");
    QTest::newRow("dialog, Input, no joystick connected") << 3 << joysticks << QByteArray();
    QTest::newRow("dialog, Input, a joystick with a long name")
        << 3 << joysticks << QByteArray("Thrustmaster T.16000M FCS Flight Pack Throttle and Rudder Pedals (USB)");
}

void TestLook::captionsShowWhole()
{
    QFETCH(int, page);
    QFETCH(QByteArray, ini);
    QFETCH(QByteArray, joystick);
    // SDL's virtual joystick stands in for a device.
    SDL_Joystick* attached = nullptr;
    if (!joystick.isEmpty()) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        QVERIFY2(SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0, SDL_GetError());
        if (SDL_NumJoysticks() > 0)
            QSKIP("a joystick is connected to this machine: the test needs to see its own alone");
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        // Axes too: under Wine the game never sees a joystick without.
        desc.naxes = 2;
        desc.nbuttons = 12;
        desc.name = joystick.constData();
        attached = SDL_JoystickOpen(SDL_JoystickAttachVirtualEx(&desc));
        QVERIFY2(attached, SDL_GetError());
    }
    auto detach = qScopeGuard([&] {
        if (attached) {
            SDL_JoystickClose(attached);
            SDL_JoystickDetachVirtual(0);
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        }
    });
    GameFolder game;
    if (!ini.isEmpty())
        game.SetIni(ini);
    Launcher launcher(game.ExePath());
    QStringList problems;
    if (page < 0) {
        problems = CaptionProblems(&launcher.main());
    } else {
        TConfigFrm& dialog = launcher.dialog();
        dialog.LoadSettings();
        auto* tabs = launcher.control<QTabWidget>("SettingsTabs");
        tabs->setCurrentIndex(page);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, StateTimeout));
        QTRY_VERIFY_WITH_TIMEOUT(tabs->widget(page)->isVisible(), StateTimeout);
        // SDL's joystick part starts on its own thread meanwhile: the
        // labels say what it found once it has.
        if (ini.contains("Joystick"))
            for (const char* name : {"P1JoystickLbl", "P2JoystickLbl"}) {
                auto* label = launcher.control<QLabel>(name);
                QVERIFY(label->isVisible());
                QTRY_VERIFY_WITH_TIMEOUT(!label->text().startsWith("Looking for joysticks"), StateTimeout);
                if (joystick.isEmpty())
                    continue;
                QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(label->text()));
                QVERIFY2(QString(joystick).startsWith(label->text().chopped(1)), qPrintable(label->text()));
            }
        problems = CaptionProblems(tabs->widget(page)) + TabProblems(tabs->tabBar(), page)
                   + ButtonProblems(launcher.control<QPushButton>("OkBtn"))
                   + ButtonProblems(launcher.control<QPushButton>("CancelBtn"));
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

// Above one device pixel per point the picture comes from its double-size
// drawing, never from the small one blown up.
void TestLook::pictureAtScreenDensity()
{
    GameFolder game;
    Launcher launcher(game.ExePath());
    const qreal ratio = launcher.main().devicePixelRatio();
    const QPixmap shown = launcher.control<QLabel>("Image1")->pixmap();
    QCOMPARE(shown.devicePixelRatio(), ratio);
    QCOMPARE(shown.deviceIndependentSize(), QSizeF(124, 250));

    // The drawing itself, not the launcher's stored pixels: their making is checked too.
    QImage expected = QImage(QStringLiteral(TORVA_RESOURCES_DIR) + (ratio > 1 ? "/Image1-2x.bmp" : "/Image1.bmp"))
                          .convertToFormat(QImage::Format_RGB32);
    QVERIFY(!expected.isNull());
    if (expected.size() != shown.size())
        expected = expected.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    expected.setDevicePixelRatio(ratio);
    QCOMPARE(shown.toImage().convertToFormat(QImage::Format_RGB32), expected);
}

void TestLook::windowIconAtScreenDensity_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("16") << 16;
    QTest::newRow("32") << 32;
}

// The icon holds an image at least as fine as the screen asks for.
void TestLook::windowIconAtScreenDensity()
{
    QFETCH(int, size);
    GameFolder game;
    Launcher launcher(game.ExePath());
    const qreal ratio = launcher.main().devicePixelRatio();
    const QPixmap pixmap = Artwork::PixmapFor(Artwork::WindowIcon(), QSize(size, size), launcher.main());
    QCOMPARE(pixmap.size(), QSize(qRound(size * ratio), qRound(size * ratio)));
    QCOMPARE(pixmap.devicePixelRatio(), ratio);
    // Where the icon holds a drawing of exactly that size, it shows it as drawn.
    if (const int side = pixmap.width(); side == 16 || side == 32 || side == 64) {
        const QImage drawing(QStringLiteral(TORVA_RESOURCES_DIR "/icon%1.png").arg(side));
        QImage expected = drawing.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        expected.setDevicePixelRatio(ratio);
        QCOMPARE(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
    }
}

// The platform prepared as the launcher prepares it.
QTEST_MAIN_WRAPPER(TestLook, Application::ChooseFontEngine(); QTEST_MAIN_SETUP())
#include "tst_look.moc"

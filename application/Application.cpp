#include "Application.h"

#include "LauncherError.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QResource>
#include <QStyle>
#include <QStyleFactory>
#include <QTextBoundaryFinder>
#include <QWidget>

namespace Application {

namespace {

QString& TitleStore()
{
    static QString title = QString::fromLatin1(DefaultTitle);
    return title;
}

// Once the launcher has decided to end, the clicks and keys still queued
// must not run another command: a second PLAY would start the game again.
class InputBlock : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override { return event->isInputEvent(); }
};

// The event loop ends after the events already queued, which no longer
// reach any window; start-up's caller then destroys the windows and
// returns, so the process ends with nothing left behind.
void EndProcess(int status)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(new InputBlock(app));
    QCoreApplication::exit(status);
}

std::function<void(int)>& ExitHandler()
{
    static std::function<void(int)> handler = EndProcess;
    return handler;
}

QString MessageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        QString text = e.Message();
        if (!text.isEmpty() && !text.endsWith(u'.'))
            text += u'.';
        return text;
    } catch (...) {
        return {};
    }
}

// The font the launcher carries in its resources, registered once. The
// layouts were measured with it; no installed font takes its place.
QString CarriedFamily()
{
    static const QString family = [] {
        QString name;
        for (const char* style : {"Regular", "Bold"}) {
            // Stored uncompressed: Qt reads the font where it lies, no copy.
            const QResource file(QStringLiteral(":/fonts/TorvaSans-%1.ttf").arg(QLatin1String(style)));
            const QStringList families = QFontDatabase::applicationFontFamilies(
                QFontDatabase::addApplicationFontFromData(file.uncompressedData()));
            if (!families.isEmpty())
                name = families.front();
        }
        return name;
    }();
    return family;
}

QFont CarriedFont()
{
    QFont font(CarriedFamily());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    // Chosen here, the hinting is no longer the machine's font rules' to
    // choose; vertical-only hinting keeps every text as wide as its design.
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

// A message box wraps its text where a line may break: between words,
// after a slash or a hyphen. A longer run without such a place (a line of
// a game's output, a long name) would run out of the box, or be wrapped by
// the box's text in a box sized without that wrap, hiding the lines below.
// Each such run gets places to break (zero-width spaces, which show
// nothing) at most every given width.
QString Breakable(const QString& text, const QFontMetrics& metrics, int width)
{
    QString result;
    result.reserve(text.size());
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    for (qsizetype end = breaks.toNextBoundary(); end >= 0; end = breaks.toNextBoundary()) {
        const QString run = text.mid(start, end - start);
        start = end;
        if (metrics.horizontalAdvance(run) <= width) {
            result += run;
            continue;
        }
        // Broken between characters as the reader sees them, never inside
        // one (a letter and its accents).
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, run);
        qsizetype piece = 0;
        int pieceWidth = 0;
        for (qsizetype at = 0, next = characters.toNextBoundary(); next >= 0;
             at = next, next = characters.toNextBoundary()) {
            const int advance = metrics.horizontalAdvance(run.mid(at, next - at));
            if (pieceWidth + advance > width && at > piece) {
                result += run.mid(piece, at - piece) + QChar(0x200B);
                piece = at;
                pieceWidth = 0;
            }
            pieceWidth += advance;
        }
        result += run.mid(piece);
    }
    return result;
}

// About 40 characters: a box sized by runs no wider stays far narrower than
// Qt's bound for a box's width, so nothing wraps where the box did not
// make room.
int BreakWidth(const QFontMetrics& metrics) { return 40 * metrics.averageCharWidth(); }

} // namespace

void SetTitle(const QString& title) { TitleStore() = title; }

const QString& Title() { return TitleStore(); }

bool ChooseFontEngine()
{
#ifdef Q_OS_WIN
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "windows")
        return qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
#endif
    return false;
}

void ForgetFontEngineChoice() { qunsetenv("QT_QPA_PLATFORM"); }

void ApplyLook()
{
    // The classic style draws a group's title on its frame, where the
    // layouts expect it.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
    QApplication::setFont(CarriedFont());
}

void ShowException(std::exception_ptr error)
{
    const QFontMetrics metrics(QApplication::font("QMessageBox"));
    QMessageBox box(QMessageBox::Critical, Title(), Breakable(MessageOf(error), metrics, BreakWidth(metrics)),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ExceptionBox"));
    box.exec();
}

void Guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

QMessageBox::StandardButton MessageBox(const QString& text, const QString& caption,
                                       QMessageBox::StandardButtons buttons)
{
    const QFontMetrics metrics(QApplication::font("QMessageBox"));
    QMessageBox box(QMessageBox::NoIcon, caption, Breakable(text, metrics, BreakWidth(metrics)), buttons,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("MessageBox"));
    return QMessageBox::StandardButton(box.exec());
}

void ShowError(const QString& text) { MessageBox(text, QStringLiteral("Error"), QMessageBox::Ok); }

void Exit(int status) { ExitHandler()(status); }

void SetExitHandler(std::function<void(int)> handler) { ExitHandler() = std::move(handler); }

} // namespace Application

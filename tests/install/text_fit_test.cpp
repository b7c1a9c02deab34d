// The window rendered offscreen, once on a 96 dpi screen and once (the "scale2." tests) with QT_SCALE_FACTOR=2: the
// fixed layout keeps its places, scaled whole, and no caption or text runs past the box it is drawn in with the
// fallback font, Liberation Sans for "MS Sans Serif".

#include "app/window_layout.h"
#include "tests/install/control_names.h"
#include "tests/support/window_test.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <algorithm>
#include <climits>
#include <sstream>
#include <string>

namespace tickwright::testing {
namespace {

// Where a text is drawn and how much room it takes, in the widget's own coordinates.
struct Fit {
    QRect box;   // the rectangle the widget draws its text in
    int advance; // the width the text is laid out in, widest line
    int room;    // the width the widget gives it
    int inkTop;  // first and last rows the glyphs cover
    int inkBottom;
};

std::string describe(const Fit& fit)
{
    std::ostringstream out;
    out << "text " << fit.advance << " px wide in " << fit.room << " px (" << fit.room - fit.advance
        << " to spare); glyph rows " << fit.inkTop << ".." << fit.inkBottom << " in " << fit.box.top() << ".."
        << fit.box.bottom();
    return out.str();
}

// The glyphs' rows, line after line from the first baseline, as QPainter::drawText sets them.
void addInk(Fit& fit, const QFontMetrics& fm, int firstBaseline, const QStringList& lines)
{
    fit.inkTop = INT_MAX;
    fit.inkBottom = INT_MIN;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty()) {
            continue;
        }
        const int baseline = firstBaseline + i * fm.lineSpacing();
        const QRect ink = fm.tightBoundingRect(lines[i]);
        fit.inkTop = std::min(fit.inkTop, baseline + ink.top());
        fit.inkBottom = std::max(fit.inkBottom, baseline + ink.bottom());
    }
}

// Labels and button captions: drawn with QPainter::drawText into `box` with `flags`.
Fit drawnText(const QFontMetrics& fm, const QRect& box, int flags, const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    Fit fit{box, 0, box.width(), 0, 0};
    for (const QString& line : lines) {
        fit.advance = std::max(fit.advance, fm.horizontalAdvance(line));
    }
    const QRect laidOut = fm.boundingRect(box, flags, text);
    addInk(fit, fm, laidOut.top() + fm.ascent(), lines);
    return fit;
}

Fit labelFit(const QLabel& label, const QString& text)
{
    // A label draws within its contents rectangle less its margin; the window's labels have no indent.
    const int margin = label.margin();
    const QRect box = label.contentsRect().adjusted(margin, margin, -margin, -margin);
    return drawnText(label.fontMetrics(), box, static_cast<int>(label.alignment()), text);
}

Fit buttonFit(const QPushButton& button, const QString& text)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = text;
    if (button.autoDefault()) {
        option.features |= QStyleOptionButton::AutoDefaultButton;
    }
    if (button.isDefault()) {
        option.features |= QStyleOptionButton::DefaultButton;
    }
    const QRect box = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    return drawnText(button.fontMetrics(), box, Qt::AlignCenter | Qt::TextShowMnemonic, text);
}

Fit lineEditFit(const QLineEdit& edit, const QString& text)
{
    // As QLineEdit paints: its contents less the text margins, clipped there; the line keeps 2 px clear at each
    // side and needs one more for the cursor, or the text scrolls out of sight.
    constexpr int horizontalMargin = 2;
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.rect = edit.contentsRect();
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect box =
        edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit).marginsRemoved(edit.textMargins());
    const QFontMetrics fm = edit.fontMetrics();
    Fit fit{box, qRound(QFontMetricsF(edit.font()).horizontalAdvance(text)) + 1, box.width() - 2 * horizontalMargin, 0,
            0};
    const int lineTop = box.y() + (box.height() - fm.height() + 1) / 2;
    addInk(fit, fm, lineTop + fm.ascent(), {text});
    return fit;
}

Fit fitOf(QWidget* widget, const QString& text)
{
    if (const auto* label = qobject_cast<QLabel*>(widget)) {
        return labelFit(*label, text);
    }
    if (const auto* button = qobject_cast<QPushButton*>(widget)) {
        return buttonFit(*button, text);
    }
    return lineEditFit(*qobject_cast<QLineEdit*>(widget), text);
}

void expectFits(QWidget* widget, const QString& text)
{
    const Fit fit = fitOf(widget, text);
    SCOPED_TRACE(describe(fit));
    EXPECT_LE(fit.advance, fit.room) << "too wide by " << fit.advance - fit.room << " px";
    EXPECT_GE(fit.inkTop, fit.box.top()) << "cut at the top";
    EXPECT_LE(fit.inkBottom, fit.box.bottom()) << "cut at the bottom";
}

QString shownText(QWidget* widget)
{
    if (const auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<QPushButton*>(widget)) {
        return button->text();
    }
    if (const auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text();
    }
    return QString();
}

class TextFit : public WindowTest {
protected:
    void SetUp() override
    {
        store(QStringLiteral("DisclaimerAgreedTo"), QStringLiteral("1"));
        loadAndShow();
        // Rendering polishes every control, so that the style's metrics are those the screen shows.
        rendered = window->grab();
    }

    QPixmap rendered;
};

TEST_F(TextFit, ControlsUseLiberationSansBoldAtTheirPointSizesOnA96DpiScreen)
{
    ASSERT_EQ(window->logicalDpiY(), 96);
    const struct {
        const char* control;
        int pixels; // 12 pt or 9.75 pt at 96 dpi
    } cases[] = {{"lblAbout", 16}, {"cmdEnd", 16}, {"txtFPS", 16}, {"lblStatus", 16},
                 {"lblFPS", 13},   {"cmdTAP", 13}, {"txtBT", 13}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.control);
        const QFontInfo font(controlNamed(c(), row.control)->font());
        EXPECT_EQ(font.family(), QStringLiteral("Liberation Sans"));
        EXPECT_TRUE(font.bold());
        EXPECT_EQ(font.pixelSize(), row.pixels);
    }
}

TEST_F(TextFit, EveryTextShownAfterStartUpFitsItsBox)
{
    int checked = 0;
    for (const auto& [name, widget] : controlsByName(c())) {
        const QString text = shownText(widget);
        if (text.isEmpty()) {
            continue;
        }
        SCOPED_TRACE(std::string(name) + " \"" + text.toStdString() + "\"");
        expectFits(widget, text);
        ++checked;
    }
    // The 13 boxes and buttons and the 7 labels that have a caption from the start.
    EXPECT_EQ(checked, 20);
}

// Texts that handlers and users put into the controls later, at the longest that they take in ordinary use.
// Digits all have one width in Liberation Sans, so one number stands for all of its length.
TEST_F(TextFit, TextsWrittenWhileTheProgramRunsFitTheirBoxes)
{
    const struct {
        const char* control;
        const char* text;
    } cases[] = {
        // The Play buttons while their loops run.
        {"cmdPlay", "Stop"},
        {"cmdPreview", "Stop"},
        // A tap measurement of the default four intervals, then results of hundredths on both sides.
        {"lblStatus", ". . . . . "},
        {"lblStatus", "12 Beat - 120 bpm"},
        {"lblStatus", "133.33 Beat - 205.71 bpm"},
        // Whole frame rates.
        {"txtFPS", "25"},
        {"txtFPS", "120"},
        // Beats under a hundred frames and metronome numbers under a thousand, in hundredths.
        {"txtBT", "33.33"},
        {"txtMetr", "205.71"},
        // Counts of two digits.
        {"txtBeatCount", "16"},
        {"txtGenA", "16"},
        {"txtGenB", "33"},
        {"txtGenC", "16"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.control) + " \"" + row.text + "\"");
        QWidget* widget = controlNamed(c(), row.control);
        ASSERT_NE(widget, nullptr);
        expectFits(widget, QString::fromLatin1(row.text));
    }
}

using WindowScale = TextFit;

// The window is drawn at its fixed size times the screen's scale, with its controls in their places, scaled alike.
TEST_F(WindowScale, WindowIsDrawnAtItsFixedSizeTimesTheScale)
{
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    const qreal scale = factor.isEmpty() ? 1.0 : factor.toDouble();
    EXPECT_EQ(window->size(), QSize(ClientWidth, ClientHeight));
    EXPECT_DOUBLE_EQ(rendered.devicePixelRatio(), scale);
    EXPECT_EQ(rendered.size(), QSize(ClientWidth, ClientHeight) * scale);

    // The lines and the status label's border, found in the picture where their places put them.
    const QImage picture = rendered.toImage();
    const QRgb ink = window->palette().color(QPalette::WindowText).rgb();
    const auto pixel = [&](QPoint logical) { return picture.pixel((QPointF(logical) * scale).toPoint()); };
    const QRect status = c().lblStatus->geometry();
    const struct {
        const char* where;
        QPoint on;
        QPoint beside;
    } marks[] = {
        {"Line1", c().Line1->geometry().center(), c().Line1->geometry().center() + QPoint(0, 3)},
        {"Line2", c().Line2->geometry().center(), c().Line2->geometry().center() + QPoint(3, 0)},
        {"Line3", c().Line3->geometry().center(), c().Line3->geometry().center() + QPoint(0, -3)},
        {"lblStatus top border", QPoint(status.center().x(), status.top()),
         QPoint(status.center().x(), status.top() + 3)},
    };
    for (const auto& mark : marks) {
        SCOPED_TRACE(mark.where);
        EXPECT_EQ(pixel(mark.on), ink);
        EXPECT_NE(pixel(mark.beside), ink);
    }
}

} // namespace
} // namespace tickwright::testing

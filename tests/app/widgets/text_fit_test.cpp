// SPDX-License-Identifier: MIT
// The window rendered offscreen on a 96 dpi screen, and again (the "scale1.5." and "scale2." tests) with
// QT_SCALE_FACTOR 1.5 and 2, and (the "fallback." tests) with the fonts of a machine without fonts-liberation, where
// "MS Sans Serif" resolves to DejaVu Sans: the fixed layout keeps its places, scaled whole, and no caption or text runs
// past the box it is drawn in, in the font the control takes for it. TICKWRIGHT_TEST_FACE names the face that "MS Sans
// Serif" is expected to resolve to, Liberation Sans unless set.

#include "app/main_window/window_layout.h"
#include "app/widgets/fitted_font.h"
#include "app/widgets/value_box.h"
#include "tests/app/widgets/control_names.h"
#include "tests/support/window_test.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTest>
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

// Puts `text` into the control as a handler or the user would.
void put(QWidget* widget, const QString& text)
{
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        button->setText(text);
    } else {
        qobject_cast<QLineEdit*>(widget)->setText(text);
    }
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

QString expectedFace()
{
    const QString face = qEnvironmentVariable("TICKWRIGHT_TEST_FACE");
    return face.isEmpty() ? QStringLiteral("Liberation Sans") : face;
}

class TextFit : public WindowTest {
protected:
    void SetUp() override
    {
        store(QStringLiteral("DisclaimerAgreedTo"), QStringLiteral("1"));
        loadAndShow();
        // Rendering polishes every control, so that the style's metrics are those the screen shows, and lets each
        // label choose the font for its caption.
        render();
    }

    void render() { rendered = window->grab(); }

    QPixmap rendered;
};

// Where a text fits in the font a control is given, the control keeps that font: the face "MS Sans Serif" resolves
// to, bold, at 12 pt or 9.75 pt.
TEST_F(TextFit, ControlsKeepTheirFaceAndPointSizeWhereTheTextFits)
{
    ASSERT_EQ(window->logicalDpiY(), 96);
    const struct {
        const char* control;
        const char* text;
        int pixels; // 12 pt or 9.75 pt at 96 dpi
    } cases[] = {{"cmdEnd", "Exit", 16}, {"txtFPS", "24", 16},     {"lblStatus", "12 Beat - 120 bpm", 16},
                 {"cmdTAP", "TAP", 13},  {"txtBT", "12", 13},      {"txtMetr", "120", 13},
                 {"txtGenA", "4", 13},   {"txtBeatCount", "4", 13}};
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.control) + " \"" + row.text + "\"");
        QWidget* widget = controlNamed(c(), row.control);
        put(widget, QString::fromLatin1(row.text));
        render();
        const QFontInfo font(widget->font());
        EXPECT_EQ(font.family(), expectedFace());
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

// Texts that handlers and users put into the controls later, at the longest that they take in ordinary use: the
// commonest film rates and the beats and metronome numbers worked out from them. Each shows whole with the box's
// focus and without it, bold, at no less than the legible floor.
TEST_F(TextFit, TextsWrittenWhileTheProgramRunsFitTheirBoxes)
{
    const struct {
        const char* control;
        std::vector<const char*> texts;
    } cases[] = {
        // The Play buttons while their loops run.
        {"cmdPlay", {"Stop"}},
        {"cmdPreview", {"Stop"}},
        // A tap measurement of the default four intervals, then results of hundredths on both sides.
        {"lblStatus", {". . . . . ", "12 Beat - 120 bpm", "133.33 Beat - 205.71 bpm"}},
        {"txtFPS", {"23.976", "29.97", "59.94", "47.952", "119.88", "25", "120"}},
        {"txtBT", {"133.33", "12.5", "1000", "33.33"}},
        {"txtMetr", {"205.71", "119.88", "1000"}},
        {"txtBeatCount", {"100", "16"}},
        {"txtGenA", {"100", "12.5"}},
        {"txtGenB", {"100", "12.5"}},
        {"txtGenC", {"100", "12.5"}},
    };
    const int floorPixels = qFloor(LegibleFloorPoints * 96.0 / 72.0);
    for (const auto& row : cases) {
        QWidget* widget = controlNamed(c(), row.control);
        ASSERT_NE(widget, nullptr);
        for (const char* text : row.texts) {
            for (const bool focused : {false, true}) {
                SCOPED_TRACE(std::string(row.control) + " \"" + text + "\"" + (focused ? " with the focus" : ""));
                put(widget, QString::fromLatin1(text));
                if (focused) {
                    widget->setFocus();
                } else {
                    c().cmdTAP->setFocus();
                }
                render();
                expectFits(widget, QString::fromLatin1(text));
                const QFontInfo font(widget->font());
                EXPECT_TRUE(font.bold());
                EXPECT_GE(font.pixelSize(), floorPixels);
                if (const auto* box = qobject_cast<ValueBox*>(widget)) {
                    EXPECT_TRUE(box->showsWholeText());
                }
            }
        }
    }
}

// The box as drawn on the screen, at the screen's pixel density.
QImage pictureOf(QWidget* widget)
{
    return widget->grab().toImage();
}

// A text that no form of the font fits shows its beginning, the most significant figures, while the box has not the
// focus: two texts that differ only in their ends look alike there, and two that differ in their first figure do
// not. The box still holds the whole text.
TEST_F(TextFit, TextTooLongForItsBoxShowsItsBeginningWithoutTheFocus)
{
    const struct {
        const char* control;
        const char* text;
        const char* otherEnd;
        const char* otherBeginning;
    } cases[] = {
        {"txtMetr", "205.714285714286", "205.714285714999", "905.714285714286"},
        {"txtFPS", "23.9760239760", "23.9760239999", "93.9760239760"},
        {"txtBeatCount", "10000", "10009", "90000"},
    };
    c().cmdTAP->setFocus();
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.control) + " \"" + row.text + "\"");
        auto* box = qobject_cast<QLineEdit*>(controlNamed(c(), row.control));
        const auto look = [&](const char* text) {
            box->setText(QString::fromLatin1(text));
            return pictureOf(box);
        };
        const QImage shown = look(row.text);
        EXPECT_EQ(box->text(), QString::fromLatin1(row.text));
        EXPECT_FALSE(qobject_cast<ValueBox*>(box)->showsWholeText());
        EXPECT_EQ(shown, look(row.otherEnd)) << "the end of the text is shown";
        EXPECT_NE(shown, look(row.otherBeginning)) << "the beginning of the text is not shown";
    }
}

using LongPaste = TextFit;

// A megabyte of mixed-direction text pasted into a pattern box is held and stored exactly as pasted and is edited as
// any text is, while the box draws no more of it than it shows; without the focus it shows the text's beginning,
// as it would show that beginning alone.
TEST_F(LongPaste, MegabyteOfMixedDirectionTextIsHeldStoredAndEditedExactly)
{
    const QString unit = QStringLiteral("<b>x</b>\u00e9\u202e");
    const QString text = unit.repeated((1 << 20) / unit.toUtf8().size());
    QLineEdit* box = c().txtGenA;
    box->setFocus();
    box->selectAll();
    QApplication::clipboard()->setText(text);
    pressAndRelease(box, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(box->text().size(), text.size());
    EXPECT_TRUE(box->text() == text);
    EXPECT_TRUE(stored(QStringLiteral("GenA")) == text);
    render();

    pressAndRelease(box, Qt::Key_End);
    QTest::keyClicks(box, QStringLiteral("7"));
    EXPECT_TRUE(box->text() == text + QStringLiteral("7"));
    EXPECT_TRUE(stored(QStringLiteral("GenA")) == text + QStringLiteral("7"));
    pressAndRelease(box, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(box->selectedText(), QStringLiteral("7"));
    pressAndRelease(box, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("7"));
    pressAndRelease(box, Qt::Key_Delete);
    EXPECT_TRUE(box->text() == text);
    pressAndRelease(box, Qt::Key_Home);
    pressAndRelease(box, Qt::Key_Right);
    EXPECT_EQ(box->cursorPosition(), 1);
    pressAndRelease(box, Qt::Key_Delete);
    const QString edited = text.left(1) + text.mid(2);
    EXPECT_TRUE(box->text() == edited);
    EXPECT_TRUE(stored(QStringLiteral("GenA")) == edited);
    render();
    pressAndRelease(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(box->text() == text) << "the deletion undone";
    pressAndRelease(box, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(box->text() == edited) << "the deletion done again";
    box->selectAll();
    pressAndRelease(box, Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(QApplication::clipboard()->text() == edited);
    EXPECT_TRUE(box->text().isEmpty());
    pressAndRelease(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(box->text() == edited) << "the cut undone";

    c().cmdTAP->setFocus();
    const QImage shown = pictureOf(box);
    box->setText(edited.left(300));
    EXPECT_EQ(pictureOf(box), shown);
}

// A box lays a long text out in a cheaper way than a short one; once it holds a short text again, it shows it in the
// font and with the look that it would have had without the long text in between.
TEST_F(LongPaste, ShortTextAfterALongOneLooksAsItDidBefore)
{
    QLineEdit* box = c().txtGenA;
    for (const QString& shortText : {QStringLiteral("11"), QStringLiteral("11111111")}) {
        SCOPED_TRACE(shortText.toStdString());
        box->setText(shortText);
        const QFont font = box->font();
        const QImage before = pictureOf(box);
        box->setText(QString(100000, QLatin1Char('1')));
        box->setText(shortText);
        EXPECT_EQ(box->font(), font);
        EXPECT_EQ(pictureOf(box), before);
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

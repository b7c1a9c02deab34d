// SPDX-License-Identifier: MIT
// The message boxes that the platform shows for the window (the disclaimer, the notices) set their text in the
// window's face, not in the toolkit's default one (a serif face under Wine, where the system has no Tahoma), and
// keep the lines they are given whole.

#include "platform/qt/qt_platform.h"
#include "tests/support/window_test.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

namespace tickwright::testing {
namespace {

class MessageBoxFaceTest : public WindowTest {};

TEST_F(MessageBoxFaceTest, TheBoxesTextAndButtonsAreInTheWindowsFace)
{
    window = std::make_unique<frmTickwright>(fake);
    const QStringList faces = QString::fromUtf8(TICKWRIGHT_WINDOW_FACES).split(u'|');
    QtPlatform platform;
    const QString longest =
        QStringLiteral("A line of the disclaimer as long as its longest, which the box keeps whole.");
    for (const MessageButtons buttons : {MessageButtons::YesNo, MessageButtons::Ok}) {
        QString label;
        QString button;
        bool bold = true;
        bool wrapped = true;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            const auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(text, nullptr);
            label = QFontInfo(text->font()).family();
            bold = text->font().bold();
            // The box gets room for its longest line, which it would wrap at its own narrow width.
            wrapped = text->width() < text->fontMetrics().horizontalAdvance(longest);
            button = QFontInfo(box->buttons().front()->font()).family();
            box->done(0);
        });
        platform.messageBox({QStringLiteral("A line.\r\n") + longest, buttons, MessageIcon::None, std::nullopt});
        EXPECT_TRUE(faces.contains(label)) << "the text is in " << label.toStdString();
        EXPECT_TRUE(faces.contains(button)) << "the buttons are in " << button.toStdString();
        EXPECT_FALSE(bold) << "the controls' face is bold, the box's text is not";
        EXPECT_FALSE(wrapped);
    }
}

} // namespace
} // namespace tickwright::testing

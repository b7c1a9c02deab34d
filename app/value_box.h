// SPDX-License-Identifier: MIT
#pragma once

// The window's text boxes: a line edit whose text is shown whole in its fixed place, narrower or smaller where it
// must be, and whose repaints cost little however long a text the user pastes.

#include <QFont>
#include <QLineEdit>
#include <vector>

namespace tickwright {

class ValueBox : public QLineEdit {
    Q_OBJECT

public:
    // A text longer than this is drawn only in part, near the cursor or at its beginning.
    static constexpr qsizetype LongText = 1000;

    ValueBox(const QString& text, const QFont& font, QWidget* parent);

    // Whether the text is shown whole, in the font the box now has.
    bool showsWholeText() const { return m_fits; }

    // Called with the length of each new text before QLineEdit lays it out, by the validator the box gives itself; a
    // validator set in its place would make each change of a long text cost several times as much.
    void textComing(qsizetype length);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitText();
    bool fits(const QFont& font, const QString& text) const;
    void paintPart(QPainter& painter, const QRect& line) const;

    std::vector<QFont> m_fonts;
    bool m_fits = false;
};

} // namespace tickwright

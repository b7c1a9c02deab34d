// SPDX-License-Identifier: MIT
#include "app/widgets/play_button.h"

#include <QAccessibleWidget>
#include <QMetaObject>
#include <QPainter>

namespace tickwright {

namespace {

// What Qt tells screen readers of a push button, with the name that says what it plays.
class PlayButtonAccessible : public QAccessibleWidget {
public:
    explicit PlayButtonAccessible(PlayButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && button()->accessibleName().isEmpty()) {
            return button()->spokenName();
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = button()->isDown();
        state.defaultButton = button()->isDefault();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (button()->isEnabled()) {
            names << pressAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override
    {
        if (actionName == pressAction() && button()->isEnabled()) {
            // The click runs a play loop for as long as it plays: the caller (a screen reader, switch access) gets
            // its answer first, as from Qt's own buttons, and the click comes from the event loop after it.
            QMetaObject::invokeMethod(button(), &QAbstractButton::click, Qt::QueuedConnection);
        } else {
            QAccessibleWidget::doAction(actionName);
        }
    }

    QStringList keyBindingsForAction(const QString& actionName) const override
    {
        return actionName == pressAction() ? QStringList() : QAccessibleWidget::keyBindingsForAction(actionName);
    }

private:
    PlayButton* button() const { return static_cast<PlayButton*>(widget()); }
};

QAccessibleInterface* playButtonInterface(const QString& className, QObject* object)
{
    if (className == QLatin1String("tickwright::PlayButton") && object && object->isWidgetType()) {
        return new PlayButtonAccessible(static_cast<PlayButton*>(object));
    }
    return nullptr;
}

} // namespace

PlayButton::PlayButton(const QString& caption, const QString& played, QWidget* parent)
    : QPushButton(caption, parent), m_played(played)
{
    static const bool installed = [] {
        QAccessible::installFactory(playButtonInterface);
        return true;
    }();
    (void)installed;
}

QColor PlayButton::lightColor(Light light) const
{
    const QColor full = palette().color(QPalette::Active, QPalette::Highlight);
    if (light == Light::Accent) {
        return full;
    }
    // Halfway to the button's own colour: plainly lit, plainly weaker than an accent.
    const QColor face = palette().color(QPalette::Active, QPalette::Button);
    return QColor((full.red() + face.red()) / 2, (full.green() + face.green()) / 2, (full.blue() + face.blue()) / 2);
}

void PlayButton::setLight(std::optional<Light> light)
{
    if (light == m_light) {
        return;
    }
    m_light = light;
    // A repaint at once: the light is timed to the heard beat, and a later paint would put it late.
    repaint();
    Q_EMIT lightChanged();
}

void PlayButton::paintEvent(QPaintEvent* event)
{
    if (!m_light) {
        QPushButton::paintEvent(event);
        return;
    }
    // Drawn here rather than through the style, which on some systems draws the face from its theme whatever the
    // palette says.
    QPainter painter(this);
    painter.fillRect(rect(), lightColor(*m_light));
    painter.setPen(palette().color(QPalette::Active, QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Active, QPalette::HighlightedText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

} // namespace tickwright

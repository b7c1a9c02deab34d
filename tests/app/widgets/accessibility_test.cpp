// SPDX-License-Identifier: MIT
// What a screen reader learns of the window through Qt's accessibility interface: a name and a description for
// every control it can reach, button names that follow their captions, and an announcement of each new status.

#include "app/chart/beat_chart_window.h"
#include "tests/app/widgets/control_names.h"
#include "tests/support/window_test.h"

#include <QAccessible>
#include <QTableView>
#include <QWidget>
#include <QtGui/private/qguiapplication_p.h>
#include <functional>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <set>
#include <string>
#include <vector>

namespace tickwright::testing {
namespace {

QAccessibleInterface* accessible(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(iface, nullptr) << "no accessible interface";
    return iface;
}

QString accessibleName(QObject* object)
{
    QAccessibleInterface* iface = accessible(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

struct Named {
    const char* control;
    QAccessible::Role role;
    QString name;
};

const Named namedControls[] = {
    // Boxes: the words beside them or in their tooltips.
    {"txtFPS", QAccessible::EditableText, QStringLiteral("Frames per second")},
    {"txtGenA", QAccessible::EditableText, QStringLiteral("Beats per measure")},
    {"txtGenB", QAccessible::EditableText, QStringLiteral("Beat length in frames")},
    {"txtGenC", QAccessible::EditableText, QStringLiteral("Number of measures")},
    {"txtBT", QAccessible::EditableText, QStringLiteral("Beat in frames")},
    {"txtMetr", QAccessible::EditableText, QStringLiteral("Beats per minute")},
    {"txtBeatCount", QAccessible::EditableText, QStringLiteral("Number of tap intervals")},
    // Buttons: their captions, but for the arrow; the two Play buttons say what they play.
    {"cmdEnd", QAccessible::Button, QStringLiteral("Exit")},
    {"cmdReset", QAccessible::Button, QStringLiteral("Reset")},
    {"cmdPreview", QAccessible::Button, QStringLiteral("Play pattern")},
    {"cmdPlay", QAccessible::Button, QStringLiteral("Play metronome")},
    {"cmdTrans", QAccessible::Button, QStringLiteral("Transfer tapped tempo")},
    {"cmdTAP", QAccessible::Button, QStringLiteral("TAP")},
    // The status label is read by its text, empty until the first tap.
    {"lblStatus", QAccessible::StaticText, QString()},
};

using AccessibleNames = WindowTest;

TEST_F(AccessibleNames, ControlsHaveTheirNamesAndRolesAndTheirTooltipsAsDescriptions)
{
    loadAndShow();
    for (const Named& row : namedControls) {
        SCOPED_TRACE(row.control);
        QWidget* widget = controlNamed(c(), row.control);
        ASSERT_NE(widget, nullptr);
        QAccessibleInterface* iface = accessible(widget);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), row.role);
        EXPECT_EQ(iface->text(QAccessible::Name), row.name);
        EXPECT_EQ(iface->text(QAccessible::Description), widget->toolTip());
    }
}

TEST_F(AccessibleNames, WalkingTheTreeFromTheWindowReachesEveryFocusableControlByName)
{
    loadAndShow();
    QAccessibleInterface* root = accessible(window.get());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(QAccessible::Name), QStringLiteral("Tickwright"));

    // What a screen reader's review of the window finds: every object below the window, by widget.
    std::set<QObject*> reached;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            if (QAccessibleInterface* child = node->child(i)) {
                reached.insert(child->object());
                walk(child);
            }
        }
    };
    walk(root);

    // Any control that takes the focus, including one added later, must be found and be named.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->focusPolicy() == Qt::NoFocus) {
            continue;
        }
        SCOPED_TRACE(widget->metaObject()->className() + std::string(" ") + widget->toolTip().toStdString());
        EXPECT_TRUE(reached.count(widget) == 1) << "not reachable from the window";
        EXPECT_FALSE(accessibleName(widget).isEmpty()) << "no accessible name";
    }
    // The status label is read as well, by its text.
    EXPECT_EQ(reached.count(c().lblStatus), 1U);
}

// The beat chart's window: each field by the words above it, the table, and the buttons by their captions.
TEST_F(AccessibleNames, TheBeatChartsControlsAreReachedAndNamed)
{
    loadAndShow();
    window->beatChartAction()->trigger();
    BeatChartWindow* chart = window->beatChart();
    ASSERT_NE(chart, nullptr);
    QAccessibleInterface* root = accessible(chart);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(QAccessible::Name), QStringLiteral("Beat chart — Tickwright"));
    std::set<QObject*> reached;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            if (QAccessibleInterface* child = node->child(i)) {
                reached.insert(child->object());
                walk(child);
            }
        }
    };
    walk(root);
    int focusable = 0;
    for (QWidget* widget : chart->findChildren<QWidget*>()) {
        // The table's own parts (its viewport, scroll bars and header) are read through the table.
        QTableView* table = chart->controls().tblChart;
        if (widget->focusPolicy() == Qt::NoFocus || (widget != table && table->isAncestorOf(widget))) {
            continue;
        }
        ++focusable;
        SCOPED_TRACE(widget->metaObject()->className() + std::string(" ") + widget->toolTip().toStdString());
        EXPECT_TRUE(reached.count(widget) == 1) << "not reachable from the chart's window";
        EXPECT_FALSE(accessibleName(widget).isEmpty()) << "no accessible name";
    }
    EXPECT_EQ(focusable, 10) << "five fields, the table and four buttons";
    EXPECT_EQ(accessibleName(chart->controls().txtFirstFrame), QStringLiteral("First frame"));
    EXPECT_EQ(accessibleName(chart->controls().cmdSaveChart), QStringLiteral("Save chart…"));
}

// Play turns into Stop while its loop runs, and the screen reader hears the same word that is shown, with what the
// button plays; the caption on screen stays the bare word.
TEST_F(AccessibleNames, PlayButtonsAreNamedStopWhileTheirLoopsRun)
{
    const struct {
        const char* control;
        const char* played;
    } buttons[] = {{"cmdPlay", "metronome"}, {"cmdPreview", "pattern"}};
    for (const auto& row : buttons) {
        SCOPED_TRACE(row.control);
        loadAndShow();
        auto* button = qobject_cast<QPushButton*>(controlNamed(c(), row.control));
        ASSERT_NE(button, nullptr);
        const QString played = QString::fromUtf8(row.played);
        QString nameWhilePlaying;
        QString captionWhilePlaying;
        fake.after(0.2, [&] {
            nameWhilePlaying = accessibleName(button);
            captionWhilePlaying = button->text();
            button->click();
        });
        click(button);
        EXPECT_EQ(captionWhilePlaying, QStringLiteral("Stop"));
        EXPECT_EQ(nameWhilePlaying, QStringLiteral("Stop ") + played);
        EXPECT_EQ(button->text(), QStringLiteral("Play"));
        EXPECT_EQ(accessibleName(button), QStringLiteral("Play ") + played);
        EXPECT_EQ(fake.pendingActions(), 0U);
        // Pressed through the screen reader, as a button of Qt's is.
        QAccessibleInterface* iface = accessible(button);
        ASSERT_NE(iface->actionInterface(), nullptr);
        EXPECT_TRUE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
}

// A screen reader, switch access or voice control presses a Play button through its action: the call answers at once,
// before the loop runs, and the click comes from the event loop after it; a second press stops what it plays.
TEST_F(AccessibleNames, ThePressActionOfAPlayButtonAnswersBeforeItsLoopRuns)
{
    for (const char* control : {"cmdPlay", "cmdPreview"}) {
        SCOPED_TRACE(control);
        loadAndShow();
        auto* button = qobject_cast<QPushButton*>(controlNamed(c(), control));
        ASSERT_NE(button, nullptr);
        QAccessibleActionInterface* action = accessible(button)->actionInterface();
        ASSERT_NE(action, nullptr);
        fake.clearTones();
        const double pressedAt = fake.now();
        action->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(button->text(), QStringLiteral("Play")) << "the loop ran inside the call";
        EXPECT_TRUE(fake.tones().empty());
        EXPECT_EQ(fake.now(), pressedAt);

        QString captionWhilePlaying;
        fake.after(0.7, [&] {
            captionWhilePlaying = button->text();
            action->doAction(QAccessibleActionInterface::pressAction());
            QCoreApplication::processEvents(); // the scripted platform's pump delivers only the script
        });
        QCoreApplication::processEvents();
        EXPECT_EQ(captionWhilePlaying, QStringLiteral("Stop"));
        EXPECT_EQ(button->text(), QStringLiteral("Play"));
        EXPECT_EQ(fake.tones().size(), 2U);
        EXPECT_EQ(fake.stalls(), 0);
    }
}

// Collects the name changes that a screen reader would be told of, with the name it would then read.
class StatusAnnouncement : public WindowTest {
protected:
    struct Announcement {
        QObject* object;
        QString name;
    };

    void SetUp() override
    {
        announcements().clear();
        QAccessible::installUpdateHandler(&record);
        // Only a screen reader on the accessibility bus switches this on in the program; Qt's own tests do the same.
        QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
        ASSERT_NE(platform, nullptr);
        platform->setActive(true);
        ASSERT_TRUE(QAccessible::isActive());
    }

    void TearDown() override
    {
        if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility()) {
            platform->setActive(false);
        }
        QAccessible::installUpdateHandler(nullptr);
    }

    static std::vector<Announcement>& announcements()
    {
        static std::vector<Announcement> list;
        return list;
    }

    std::vector<QString> statusAnnouncements() const
    {
        std::vector<QString> names;
        for (const Announcement& a : announcements()) {
            if (a.object == c().lblStatus) {
                names.push_back(a.name);
            }
        }
        return names;
    }

private:
    static void record(QAccessibleEvent* event)
    {
        if (event->type() == QAccessible::NameChanged && event->accessibleInterface()) {
            announcements().push_back({event->object(), event->accessibleInterface()->text(QAccessible::Name)});
        }
    }
};

TEST_F(StatusAnnouncement, EveryNewStatusTextIsAnnouncedAndReadAsTheLabelsName)
{
    store(QStringLiteral("DisclaimerAgreedTo"), QStringLiteral("1"));
    loadAndShow();
    ASSERT_EQ(c().txtBeatCount->text(), QStringLiteral("4"));
    ASSERT_EQ(c().txtFPS->text(), QStringLiteral("24"));

    // Five taps half a second apart: four intervals in 2 s at 24 frames per second, a 12 beat.
    for (int tap = 1; tap <= 5; ++tap) {
        SCOPED_TRACE(tap);
        announcements().clear();
        fake.advance(0.5);
        click(c().cmdTAP);
        const std::vector<QString> heard = statusAnnouncements();
        ASSERT_FALSE(heard.empty()) << "the status changed to \"" << c().lblStatus->text().toStdString()
                                    << "\" without an announcement";
        EXPECT_EQ(heard.back(), c().lblStatus->text());
    }
    EXPECT_EQ(accessibleName(c().lblStatus), QStringLiteral("12 Beat - 120 bpm"));
}

} // namespace
} // namespace tickwright::testing

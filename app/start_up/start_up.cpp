// SPDX-License-Identifier: MIT
#include "app/start_up/start_up.h"

#include "app/start_up/settings_keys.h"
#include "app/start_up/start_up_texts.h"
#include "numbers/numeric_text.h"
#include "tempo/tempo_math.h"

#include <QLabel>
#include <QLineEdit>
#include <QStringLiteral>

namespace tickwright {

namespace {

// Joins the two lines of an error report.
const QString LineBreak = QStringLiteral("\r\n");

// What one step did: go on at the next step, go on at another one, or stop because the program has ended.
struct Outcome {
    // Set when the step failed. run then reports it and ignores `next`.
    std::optional<Failure> failure;
    // A positive step number jumps there, and Ended stops the sequence. Any other number outside 1
    // to 33 also ends the loop in run.
    int next = 0; // 0: the step that follows
};

Outcome fail(const Failure& failure)
{
    return {failure, 0};
}

Outcome goTo(int step)
{
    return {std::nullopt, step};
}

// The outcome of a step that worked and goes on at the step after it.
const Outcome Next{};
// Negative, so it can never be taken for a step number.
constexpr int Ended = -1;

// The pattern row's boxes, filled in this order by the same two steps each.
struct PatternBox {
    QLineEdit* Controls::*box;
    const QString* key;
    double defaultValue;
};
// Order matters. Step 27 + 2i reads box i and the following step writes it back. For example, step
// 30 gives (30−27)/2 = 1, which is GenB, and (30−27)%2 = 1, which is its write.
const PatternBox PatternBoxes[] = {
    {&Controls::txtGenA, &keys::GenA, 2},
    {&Controls::txtGenB, &keys::GenB, 12},
    {&Controls::txtGenC, &keys::GenC, 4},
};

class StartUp {
public:
    // Only references are held, so every argument must outlive the run.
    StartUp(WindowState& state, const Controls& controls, Settings& settings, Dialogs& dialogs, ProgramEnd& end)
        : m_state(state), m_c(controls), m_settings(settings), m_dialogs(dialogs), m_end(end)
    {
    }

    void run()
    {
        constexpr int LastStep = 33;
        int step = 1;
        // The end of the program is checked before each step and again after it. A step that ends
        // the program therefore stops the loop even without returning Ended.
        while (step >= 1 && step <= LastStep && !m_end.ended()) {
            const Outcome outcome = runStep(step);
            if (outcome.next == Ended || m_end.ended()) {
                return;
            }
            if (outcome.failure) {
                report(*outcome.failure);
                // The failing step is not repeated; a failing test counts as passed. After the bpm of step 20
                // the sequence goes on past its alternative, step 21.
                step = step == 20 ? 22 : step + 1;
            } else {
                // A failure takes the other branch, so a failing test step never jumps. For
                // example, a failed step 12 goes on at 13, which resets the frame rate to 24.
                step = outcome.next != 0 ? outcome.next : step + 1;
            }
        }
    }

private:
    // Uses the names that steps 2 and 3 set. Every read and write comes after them.
    SettingsAddress address(const QString& key) const { return {m_state.AppName, m_state.SectionName, key}; }

    QString read(const QString& key, const QString& defaultText) const
    {
        return m_settings.settingsRead(address(key), defaultText);
    }

    // A failed store becomes a failure outcome. run reports it and goes on, and the stored value
    // stays unwritten.
    Outcome write(const QString& key, const QString& text) const
    {
        if (const std::optional<Failure> failure = m_settings.settingsWrite(address(key), text)) {
            return fail(*failure);
        }
        return Next;
    }

    // No value gives an empty text, both for the box and for the stored key.
    static QString textOf(const std::optional<double>& value) { return value ? numberText(*value) : QString(); }

    // The box shows "Error <number> <description>" and then a fixed second line. Only OK is
    // offered.
    void report(const Failure& failure) const
    {
        m_dialogs.messageBox({QStringLiteral("Error ") + QString::number(failure.number) + u' ' + failure.description +
                                  LineBreak + QStringLiteral("Proceding on next line of program!"),
                              MessageButtons::Ok, MessageIcon::Critical, std::nullopt});
    }

    Outcome runStep(int step)
    {
        WindowState& s = m_state;
        switch (step) {
        case 1:
            s.Loading = 1;
            return Next;
        case 2:
            s.AppName = keys::AppName;
            return Next;
        case 3:
            s.SectionName = keys::SectionName;
            return Next;
        case 4:
            s.DisclaimerAgreed = read(keys::DisclaimerAgreedTo, QStringLiteral("0"));
            return Next;
        case 5:
            // Any stored value other than "0" counts as agreed and skips the question, steps 6 to
            // 9.
            return s.DisclaimerAgreed == QStringLiteral("0") ? Next : goTo(10);
        case 6:
            s.DisclaimerAnswer = m_dialogs.messageBox(
                {disclaimerText(), MessageButtons::YesNo, MessageIcon::None, QStringLiteral("Tickwright")});
            return Next;
        case 7:
            // Only Yes goes on to step 9, which stores the agreement. Any other answer falls to
            // step 8, which ends the program.
            return s.DisclaimerAnswer != ButtonYes ? Next : goTo(9);
        case 8:
            m_end.programEnd();
            return goTo(Ended);
        case 9:
            return write(keys::DisclaimerAgreedTo, QStringLiteral("1"));
        case 10:
            // On a failed conversion FpsValue keeps whatever it held before. The box at step 11
            // then shows that value.
            return assign(s.FpsValue, strictConversion(read(keys::FPS, numberText(24))));
        case 11:
            m_c.txtFPS->setText(textOf(s.FpsValue));
            return Next;
        case 12: {
            const Result<double> fps = strictConversion(m_c.txtFPS->text());
            if (!fps) {
                return fail(fps.failure());
            }
            // A rate of zero falls through to steps 13 to 15, which put 24 in the box and store
            // it. A non-zero rate skips to the beat at step 16.
            return *fps == 0.0 ? Next : goTo(16);
        }
        case 13:
            m_c.txtFPS->setText(QStringLiteral("24"));
            return Next;
        case 14:
            s.FpsValue = lenientReading(m_c.txtFPS->text());
            return Next;
        case 15:
            return write(keys::FPS, m_c.txtFPS->text());
        case 16:
            return assign(s.BeatValue, strictConversion(read(keys::BT, numberText(12))));
        case 17:
            // The beat is stored back in the form it was read, which puts the default in the
            // settings on a first run.
            return write(keys::BT, textOf(s.BeatValue));
        case 18:
            m_c.txtBT->setText(textOf(s.BeatValue));
            return Next;
        case 19:
            // A zero beat skips the bpm computation and shows "0" at step 21.
            return lenientReading(m_c.txtBT->text()) != 0.0 ? Next : goTo(21);
        case 20: {
            // Not rounded: the first metronome number shows all its digits.
            const Result<double> bpm = otherTempoForm(m_c.txtFPS->text(), m_c.txtBT->text());
            if (!bpm) {
                return fail(bpm.failure());
            }
            m_c.txtMetr->setText(numberText(*bpm));
            // Skips step 21, so the metronome box keeps the bpm.
            return goTo(22);
        }
        case 21:
            m_c.txtMetr->setText(QStringLiteral("0"));
            return Next;
        case 22:
            m_c.lblAbout->setText(aboutText());
            return Next;
        case 23:
            m_c.lblAbout->setToolTip(aboutToolTip());
            return Next;
        case 24:
            s.TapTotal = lenientReading(read(keys::TapTot, numberText(4)));
            return Next;
        case 25:
            m_c.txtBeatCount->setText(numberText(std::get<double>(s.TapTotal)));
            return Next;
        case 26:
            return write(keys::TapTot, numberText(std::get<double>(s.TapTotal)));
        case 27:
        case 28:
        case 29:
        case 30:
        case 31:
        case 32: {
            // Each pattern box in turn: its stored text (or its default) into the box, then the box's text back.
            const PatternBox& pattern = PatternBoxes[(step - 27) / 2];
            // The pointer to member picks this entry's box out of the main window's controls.
            QLineEdit& box = *(m_c.*pattern.box);
            if ((step - 27) % 2 == 0) {
                box.setText(read(*pattern.key, numberText(pattern.defaultValue)));
                return Next;
            }
            return write(*pattern.key, box.text());
        }
        case 33:
            s.Loading = 0;
            return Next;
        default:
            return Next;
        }
    }

    // The target changes only when the conversion worked. Otherwise the failure is passed on.
    static Outcome assign(std::optional<double>& target, const Result<double>& value)
    {
        if (!value) {
            return fail(value.failure());
        }
        target = *value;
        return Next;
    }

    WindowState& m_state;
    const Controls& m_c;
    Settings& m_settings;
    Dialogs& m_dialogs;
    ProgramEnd& m_end;
};

} // namespace

// Runs the sequence once, over a StartUp that lives only for this call.
void runStartUp(WindowState& state, const Controls& controls, Settings& settings, Dialogs& dialogs, ProgramEnd& end)
{
    StartUp(state, controls, settings, dialogs, end).run();
}

} // namespace tickwright

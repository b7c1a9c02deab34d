// SPDX-License-Identifier: MIT
#include "platform/fake/fake_platform.h"

#include "numbers/time_stamp.h"

#include <QPageSize>
#include <QPrinter>
#include <QStringLiteral>
#include <algorithm>
#include <cmath>

namespace tickwright {

FakePlatform::FakePlatform(double startSeconds) : m_now(startSeconds) {}

void FakePlatform::at(double at, std::function<void()> action)
{
    Action entry{at, m_nextOrder++, std::move(action)};
    // The new entry goes after every entry with an earlier time, or the same time and a lower
    // order, so the list stays sorted by (at, order) and m_nextOrder keeps equal times in the
    // order of scheduling.
    const auto place =
        std::upper_bound(m_actions.begin(), m_actions.end(), entry, [](const Action& a, const Action& b) {
            return a.at < b.at || (a.at == b.at && a.order < b.order);
        });
    m_actions.insert(place, std::move(entry));
}

void FakePlatform::answerNextBox(int32_t button, double holdSeconds)
{
    m_answers.push_back({button, holdSeconds});
}

QString FakePlatform::stored(const QString& key) const
{
    const auto found = m_store.find(key);
    return found == m_store.end() ? QString() : found->second;
}

void FakePlatform::playBeats(const BeatPlan& plan)
{
    if (m_keepRecords) {
        m_plans.push_back(plan);
    }
    m_grid.setPlan(plan);
    // takeBack() runs after setPlan(), so the grid it rewinds already holds the new plan.
    if (m_rewindHold) {
        takeBack();
    }
}

void FakePlatform::takeBack()
{
    // Beats to sound later than now plus the hold can still be taken back; find_if finds the first
    // such beat in m_begun, and every entry after it is taken back with it.
    const double from = steadySeconds() + *m_rewindHold;
    const auto cut = std::find_if(m_begun.begin(), m_begun.end(), [&](const Begun& b) { return b.moment > from; });
    if (cut == m_begun.end()) {
        return;
    }
    // The device goes back to its state just before that first beat began.
    m_lastBeat = cut->lastBeatBefore;
    m_freeFrom = cut->freeFromBefore;
    // firsts keeps, for each loop, the first of its beats taken back, in the order the loops
    // appear.
    std::vector<std::pair<int32_t, int64_t>> firsts;
    for (auto b = cut; b != m_begun.end(); ++b) {
        if (std::none_of(firsts.begin(), firsts.end(), [&](const auto& f) { return f.first == b->loop; })) {
            firsts.emplace_back(b->loop, b->index);
        }
        std::erase_if(m_tones, [&](const Tone& t) { return t.loop == b->loop && t.index == b->index; });
        m_takenBack.insert({b->loop, b->index});
    }
    for (const auto& [loop, index] : firsts) {
        // Each loop's grid is rewound to its first beat taken back, and the window's queue loses
        // that loop's beats from there on, replaced by one entry with its last field true.
        m_grid.takeBack(loop, index);
        std::erase_if(m_heard, [&](const HeardBeat& h) { return h.loop == loop && h.index >= index; });
        // The window may have been told of them already.
        m_heard.push_back({loop, index, 0.0, 0, true});
        // One withdrawal per loop taken back, however many of its beats went.
        ++m_withdrawals;
    }
    m_begun.erase(cut, m_begun.end());
}

std::optional<double> FakePlatform::nextBeatBegin() const
{
    const std::optional<BeatGrid::Beat>& beat = m_grid.next();
    if (!beat) {
        return std::nullopt;
    }
    // A beat with no gap is due at once (-HUGE_VAL); otherwise its gap counts from the last beat's
    // moment.
    const double due = beat->after ? m_lastBeat + *beat->after : -HUGE_VAL;
    // The negated test sends a NaN due time here as well as +inf.
    if (!(due < HUGE_VAL)) {
        return HUGE_VAL; // a beat that never comes
    }
    // The beat cannot sound before the last tone ends, and is begun one tone lead early: last beat
    // at 10.0, gap 0.5, tone ending 10.2, lead 0.05 gives begin 10.45.
    return std::max(due, m_freeFrom) - m_toneLead;
}

double FakePlatform::wallReaching(double steady) const
{
    // The first wall-clock moment at which the steady clock reads `steady`: the subtraction may land a bit short.
    double reached = steady - m_steadyOffset;
    // Each step moves the result up by one representable double until adding the offset back
    // reaches `steady`; an infinite `steady` skips the loop.
    while (std::isfinite(reached) && reached + m_steadyOffset < steady) {
        reached = std::nextafter(reached, HUGE_VAL);
    }
    return reached;
}

bool FakePlatform::beginDueBeats()
{
    bool begun = false;
    // One beat per pass, since each begun beat moves m_lastBeat and m_freeFrom and so the next
    // beat's begin time.
    while (const std::optional<double> begin = nextBeatBegin()) {
        const double now = steadySeconds();
        if (*begin > now) {
            break;
        }
        begun = true;
        const BeatGrid::Beat beat = *m_grid.next();
        // On its moment, or as soon as the stream can sound it.
        // A beat taken back and begun again keeps its moment where the stream can still take it.
        const bool again = m_takenBack.erase({beat.loop, beat.index}) != 0;
        // For example, begin 10.45, lead 0.05, now 10.60, not taken back: moment is max(10.5,
        // 10.65) = 10.65.
        const double moment = std::max(*begin + m_toneLead, now + (again ? *m_rewindHold : m_toneLead));
        m_begun.push_back({beat.loop, beat.index, moment, m_lastBeat, m_freeFrom});
        // Entries more than a second before now are dropped, so m_begun does not grow with the
        // time played.
        while (m_begun.front().moment < now - 1.0) {
            m_begun.pop_front();
        }
        m_grid.begin();
        m_lastBeat = moment;
        // The device is busy until this tone ends; a duration of zero or less still holds it one
        // millisecond.
        m_freeFrom = moment + std::max(beat.durationMs, 1) / 1000.0;
        if (m_keepRecords) {
            // The tone's wall time is the wall clock now plus how far ahead of the steady now its
            // moment lies.
            m_tones.push_back(
                {m_now + (moment - now), beat.frequencyHz, beat.durationMs, moment, now, beat.loop, beat.index});
        }
        // Every beat begun is queued for the window, whether or not records are kept.
        m_heard.push_back({beat.loop, beat.index, moment, beat.frequencyHz});
    }
    return begun;
}

std::optional<HeardBeat> FakePlatform::takeHeardBeat()
{
    // Beats whose begin time passed while nothing waited are begun first, so the window still gets
    // them.
    beginDueBeats();
    if (m_heard.empty()) {
        return std::nullopt;
    }
    const HeardBeat beat = m_heard.front();
    m_heard.pop_front();
    return beat;
}

std::optional<SoundNotice> FakePlatform::takeSoundNotice()
{
    if (m_soundNotices.empty()) {
        return std::nullopt;
    }
    const SoundNotice notice = m_soundNotices.front();
    m_soundNotices.pop_front();
    return notice;
}

void FakePlatform::holdToneStream()
{
    // Only the first hold taken from none counts as opening the stream; nested holds only add to
    // the count.
    if (m_toneStreamHolds++ == 0) {
        ++m_toneStreamsOpened;
    }
}

void FakePlatform::releaseToneStream()
{
    --m_toneStreamHolds;
}

float FakePlatform::timerReading()
{
    // The wall clock is wrapped to the time of day with fmod before it becomes a time stamp, so
    // later days read like day 0.
    return toTimeStamp(std::fmod(m_now, SecondsPerDay));
}

void FakePlatform::deliverDueActions()
{
    // Each action is taken off the list before it runs, since it may pump and deliver later ones itself.
    while (!m_ended && !m_actions.empty() && m_actions.front().at <= m_now) {
        // m_latestAction keeps the greatest lateness of any action delivered: the wall clock minus
        // its scheduled time. Once the program has ended, due actions stay undelivered.
        m_latestAction = std::max(m_latestAction, m_now - m_actions.front().at);
        const std::function<void()> run = std::move(m_actions.front().run);
        m_actions.erase(m_actions.begin());
        run();
    }
}

bool FakePlatform::runDueAlarm()
{
    // The alarm's moment is steady time, so it is compared with steadySeconds(), not the wall
    // clock.
    if (m_ended || !m_alarm || m_alarm->moment > steadySeconds()) {
        return false;
    }
    // Taken before it runs, since it may set the next alarm.
    const std::function<void()> run = std::move(m_alarm->run);
    m_alarm.reset();
    run();
    return true;
}

void FakePlatform::pumpEvents()
{
    // A pump neither moves the clock nor begins beats: it runs only what is already due, the alarm
    // before the actions.
    ++m_pumps;
    runDueAlarm();
    deliverDueActions();
}

void FakePlatform::waitForEvents(double moment)
{
    ++m_pumps;
    if (m_ended) {
        return;
    }
    const double from = m_now;
    // A beat begun is an event, as the real device's word wakes the window's thread once.
    const bool begunNow = beginDueBeats();
    const bool alarmDue = m_alarm && m_alarm->moment <= steadySeconds();
    // Anything already due ends the wait at once, with the clock where it is.
    const bool actionDue = (!m_actions.empty() && m_actions.front().at <= m_now) || begunNow || alarmDue;
    if (!actionDue) {
        // The wait ends when the next beat is begun, or at the alarm.
        const std::optional<double> begin = nextBeatBegin();
        const double nextBegin = begin ? wallReaching(*begin) : HUGE_VAL;
        const double nextAlarm = m_alarm ? wallReaching(m_alarm->moment) : HUGE_VAL;
        // Beat begins and the alarm are steady moments, so each is turned into the wall time that
        // reaches it before being set against the actions' wall times.
        const double nextAction = std::min({m_actions.empty() ? HUGE_VAL : m_actions.front().at, nextBegin, nextAlarm});
        const double wake = std::min(wallReaching(moment), nextAction);
        // A wake further off than the stall horizon ends the program instead of jumping to it, as
        // an infinite moment with nothing scheduled does.
        if (wake - m_now > m_stallHorizon) {
            ++m_stalls;
            m_ended = true;
            return;
        }
        // The clock never moves back here; beats due at the new time are begun before the alarm
        // and actions run.
        m_now = std::max(m_now, wake);
        beginDueBeats();
    }
    if (m_keepRecords) {
        m_waits.push_back({from, moment, m_now});
    }
    runDueAlarm();
    deliverDueActions();
}

int32_t FakePlatform::messageBox(const MessageBoxRequest& request)
{
    if (m_ended) {
        return ButtonOk;
    }
    m_boxes.push_back({m_now, request});
    // Without a scripted answer a Yes/No box answers Yes and any other OK, and takes no time.
    int32_t button = request.buttons == MessageButtons::YesNo ? ButtonYes : ButtonOk;
    if (!m_answers.empty()) {
        button = m_answers.front().button;
        // The box's own event loop runs the alarms and the word of beats told that come while it is open.
        const double end = m_now + m_answers.front().holdSeconds;
        m_answers.pop_front();
        // The clock steps to each alarm or beat begin within the hold, in order, then to the
        // hold's end; scripted actions wait until the box closes.
        while (!m_ended) {
            const std::optional<double> begin = nextBeatBegin();
            const double next =
                std::min(m_alarm ? wallReaching(m_alarm->moment) : HUGE_VAL, begin ? wallReaching(*begin) : HUGE_VAL);
            if (next > end) {
                break;
            }
            m_now = std::max(m_now, next);
            // m_beatsTold runs once for each step in which some beat began.
            if (beginDueBeats() && m_beatsTold) {
                m_beatsTold();
            }
            runDueAlarm();
        }
        m_now = std::max(m_now, end);
    }
    return button;
}

void FakePlatform::showNotice(const MessageBoxRequest& request)
{
    if (m_ended) {
        return;
    }
    // A new notice closes the open one at the same moment, as the program would, not the user.
    closeNotice();
    m_notices.push_back({m_now, request, std::nullopt, false});
}

void FakePlatform::closeNotice()
{
    if (noticeOpen()) {
        m_notices.back().closedAt = m_now;
    }
}

void FakePlatform::pressNoticeOk()
{
    // With no notice open, nothing changes.
    if (noticeOpen()) {
        m_notices.back().closedAt = m_now;
        m_notices.back().closedByUser = true;
    }
}

QString FakePlatform::keyOf(const SettingsAddress& address)
{
    // For example, application "app", section "s" and key "k" give "app/s/k".
    return address.application + u'/' + address.section + u'/' + address.key;
}

QString FakePlatform::settingsRead(const SettingsAddress& address, const QString& defaultText)
{
    const auto found = m_store.find(keyOf(address));
    return found == m_store.end() ? defaultText : found->second;
}

std::optional<Failure> FakePlatform::settingsWrite(const SettingsAddress& address, const QString& text)
{
    // A failing store keeps neither the value nor a record of the write.
    if (m_failWrites) {
        return Failure{FailureNumber::SettingsWrite,
                       QStringLiteral("Could not save the setting %1: the store is not writable").arg(address.key)};
    }
    // The value replaces any earlier one under the key, while writes() keeps every write in order.
    m_store[keyOf(address)] = text;
    m_writes.push_back({keyOf(address), text});
    return std::nullopt;
}

std::optional<QString> FakePlatform::saveFileName(const QString& title, const QString& suggestedName,
                                                  const QString& filter)
{
    // After programEnd() each dialog returns as cancelled and records no request.
    if (m_ended) {
        return std::nullopt;
    }
    m_saveFileRequests.push_back({title, suggestedName, filter});
    if (m_saveFileAnswers.empty()) {
        return std::nullopt;
    }
    // An answer of nothing is Cancel and is used up like any other answer.
    const bool chosen = m_saveFileAnswers.front().has_value();
    const QString path = m_saveFileAnswers.front().value_or(QString());
    m_saveFileAnswers.pop_front();
    return chosen ? std::optional<QString>(path) : std::nullopt;
}

std::optional<QString> FakePlatform::openFileName(const QString& title, const QString& folder, const QString& filter)
{
    if (m_ended) {
        return std::nullopt;
    }
    m_openFileRequests.push_back({title, folder, filter});
    if (m_openFileAnswers.empty()) {
        return std::nullopt;
    }
    const std::optional<QString> answer = std::move(m_openFileAnswers.front());
    m_openFileAnswers.pop_front();
    return answer;
}

std::unique_ptr<QPrinter> FakePlatform::choosePrinter(const QString& title, const QPageSize& pageSize, int pageCount)
{
    if (m_ended) {
        return nullptr;
    }
    m_printRequests.push_back({title, pageSize.name(), pageCount});
    // A cancelled answer is used up; with none left, the dialog cancels and uses nothing.
    if (m_printAnswers.empty() || !m_printAnswers.front()) {
        if (!m_printAnswers.empty()) {
            m_printAnswers.pop_front();
        }
        return nullptr;
    }
    // A printer that prints to a file, as a user's "Print to File" does.
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(*m_printAnswers.front());
    // The printer takes the page size asked for, so the PDF has the document's paper.
    printer->setPageSize(pageSize);
    m_printAnswers.pop_front();
    return printer;
}

} // namespace tickwright

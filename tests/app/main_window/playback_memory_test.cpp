// SPDX-License-Identifier: MIT
// An hour of playback on the fake clock, which makes it take well under a second: memory must stay flat. Prints the
// heap in use and the peak resident memory after the first simulated minute and at the end of the hour.

#include "app/main_window/frmtickwright.h"
#include "platform/fake/fake_platform.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define TICKWRIGHT_HEAP_UNMEASURED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TICKWRIGHT_HEAP_UNMEASURED 1
#endif
#endif

namespace tickwright::reliability {
namespace {

// The fake without its records of tones, plans, waits and writes, which would grow with the time played and hide
// the program's own memory.
class UnrecordedPlatform : public FakePlatform {
public:
    UnrecordedPlatform() { keepRecords(false); }

    std::optional<HeardBeat> takeHeardBeat() override
    {
        std::optional<HeardBeat> beat = FakePlatform::takeHeardBeat();
        beatsTold += beat ? 1 : 0;
        return beat;
    }

    std::optional<Failure> settingsWrite(const SettingsAddress& address, const QString& text) override
    {
        store()[address.application + u'/' + address.section + u'/' + address.key] = text;
        return std::nullopt;
    }

    long long beatsTold = 0; // the beats of the hour, which the fake no longer records
};

struct MemorySample {
    long long heapBytes; // in use by malloc; meaningless under AddressSanitizer, which has its own allocator
    long peakResidentKiB;
};

MemorySample sampleMemory()
{
    const struct mallinfo2 heap = mallinfo2();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {static_cast<long long>(heap.uordblks + heap.hblkhd), usage.ru_maxrss};
}

constexpr double Minute = 60;
// An hour by default; TICKWRIGHT_PLAYBACK_HOURS plays longer.
const double Hour = 3600 * std::max(1, qEnvironmentVariableIntValue("TICKWRIGHT_PLAYBACK_HOURS"));

class PlaybackMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<frmTickwright>(fake);
        window->Form_Load();
        window->show();
        QApplication::setActiveWindow(window.get());
    }

    const Controls& c() const { return window->controls(); }

    // `action` every `period` seconds from `first` on, for as long as loops pump.
    void every(double first, double period, std::function<void()> action)
    {
        fake.at(first, [this, first, period, action] {
            action();
            every(first + period, period, action);
        });
    }

    // Samples after the first minute of `start` and near the end of the hour; `stop` ends the playing loops.
    void sampleAndStop(double start, std::function<void()> stop)
    {
        fake.at(start + Minute, [this] { first = sampleMemory(); });
        fake.at(start + Hour - 1, [this, stop] {
            last = sampleMemory();
            stop();
        });
    }

    void report(const char* what) const
    {
        // The beats go on all hour, at least one a second (the fake keeps no record of them here).
        EXPECT_GE(fake.beatsTold, static_cast<long long>(Hour)) << what;
        RecordProperty("peak_resident_kib_start", static_cast<int>(first.peakResidentKiB));
        RecordProperty("peak_resident_kib_end", static_cast<int>(last.peakResidentKiB));
#if defined(TICKWRIGHT_HEAP_UNMEASURED)
        // AddressSanitizer keeps freed blocks in quarantine, so resident memory grows here whatever the program
        // does; LeakSanitizer covers leaks in this build.
        std::printf(
            "%s: %lld beats, peak resident %ld -> %ld KiB (after 1 min -> at the end; heap not measured here)\n", what,
            fake.beatsTold, first.peakResidentKiB, last.peakResidentKiB);
#else
        std::printf(
            "%s: %lld beats, heap in use %lld -> %lld bytes, peak resident %ld -> %ld KiB (after 1 min -> at the "
            "end)\n",
            what, fake.beatsTold, first.heapBytes, last.heapBytes, first.peakResidentKiB, last.peakResidentKiB);
        // Whatever the hour allocates for good shows here; 32 KiB is far below one allocation per beat.
        EXPECT_LT(last.heapBytes - first.heapBytes, 32 * 1024) << what;
#endif
    }

    // Types over the box's text, then drops the box's undo history: QLineEdit keeps every typed edit for undo
    // until its text is set, which grows with the typing, not with the time played.
    void typeOver(QLineEdit* box, const QString& text)
    {
        box->selectAll();
        QTest::keyClicks(box, text);
        box->setText(box->text());
    }

    UnrecordedPlatform fake;
    std::unique_ptr<frmTickwright> window;
    MemorySample first{};
    MemorySample last{};
};

// The metronome plays an hour with a pattern nested in it every 10 s, a tap every half second, a new beat typed
// every minute and the tapped tempo transferred now and then.
TEST_F(PlaybackMemory, MetronomeHourWithNestedPreviewsStaysFlat)
{
    const double start = fake.now();
    every(start + 1, 10, [this] { QTest::mouseClick(c().cmdPreview, Qt::LeftButton); });
    every(start + 0.25, 0.5, [this] { QTest::mouseClick(c().cmdTAP, Qt::LeftButton); });
    every(start + 7, 30, [this] { QTest::mouseClick(c().cmdTrans, Qt::LeftButton); });
    bool eight = false;
    every(start + 30, Minute,
          [this, &eight] { typeOver(c().txtBT, (eight = !eight) ? QStringLiteral("8") : QStringLiteral("12")); });
    sampleAndStop(start, [this] { QTest::mouseClick(c().cmdPlay, Qt::LeftButton); });

    QTest::mouseClick(c().cmdPlay, Qt::LeftButton);

    EXPECT_GE(fake.now() - start, Hour - 1);
    EXPECT_EQ(c().cmdPlay->text(), QStringLiteral("Play"));
    report("metronome hour");
}

// One pattern of one-second measures for the hour, tapped along.
TEST_F(PlaybackMemory, PreviewHourStaysFlat)
{
    typeOver(c().txtGenC, QString::number(Hour));
    const double start = fake.now();
    every(start + 0.25, 0.5, [this] { QTest::mouseClick(c().cmdTAP, Qt::LeftButton); });
    sampleAndStop(start, [] {});

    QTest::mouseClick(c().cmdPreview, Qt::LeftButton);

    EXPECT_GE(fake.now() - start, Hour - 1);
    EXPECT_EQ(c().cmdPreview->text(), QStringLiteral("Play"));
    report("preview hour");
}

} // namespace
} // namespace tickwright::reliability

// SPDX-License-Identifier: MIT
// What a screen reader gets when it asks a box for the character, word, sentence, line or paragraph at, before or
// after an offset: the right piece at once, at every offset of short and long texts, at the end of the text too,
// where Qt's own line edit loops for good (the word at the end) or reads a value one character short.

#include "tests/support/window_test.h"

#include <QAccessible>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tickwright::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Ends the test program when a query has not answered within a bound no loop passes: a query that never returns
// would otherwise hold the test, and the screen reader's user, for good.
class Watchdog {
public:
    Watchdog()
        : m_thread([this] {
              // The lambda runs on its own thread from construction onward. It holds the lock only
              // while it checks, because wait_for releases the lock while it sleeps, which lets
              // arm, disarm and the destructor get in.
              std::unique_lock lock(m_mutex);
              while (!m_done) {
                  // A query counts as stuck once it has been armed for longer than Bound. The
                  // thread checks at least every 50 ms, so a stuck query is caught between 2 s and
                  // about 2.05 s after arm.
                  if (m_armed && Clock::now() - m_since > Bound) {
                      std::fprintf(stderr, "A text query did not answer within 2 s: %s\n", m_what.c_str());
                      // The query is blocked on the main thread and cannot be unwound from here,
                      // so the whole program ends instead of reporting a test failure.
                      std::abort();
                  }
                  // The thread wakes each 50 ms to recheck the clock, or earlier when the
                  // destructor notifies it.
                  m_wake.wait_for(lock, std::chrono::milliseconds(50));
              }
          })
    {
    }
    // m_done is set under the lock so the thread sees it at its next check. The notify saves the
    // thread up to 50 ms of waiting, and join keeps the mutex and condition variable alive until
    // the thread has left the loop.
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    // The 2 s start counting here, and `what` names the query in the abort message.
    void arm(std::string what)
    {
        std::lock_guard lock(m_mutex);
        m_what = std::move(what);
        m_since = Clock::now();
        m_armed = true;
    }
    // Disarming only stops the clock; the thread keeps polling until the Watchdog is destroyed.
    void disarm()
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
    }

private:
    static constexpr auto Bound = std::chrono::seconds(2);
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_armed = false;
    Clock::time_point m_since;
    std::string m_what;
    // The thread is declared last, so the mutex, condition variable and flags it uses are built
    // before it starts.
    std::thread m_thread;
};

// The piece a query returns, with the half-open range [start, end) it spans. Equality compares the
// text and both offsets.
struct Answer {
    QString text;
    int start;
    int end;
    bool operator==(const Answer&) const = default;
};

// Googletest uses this to print an Answer in a failure message. Only the first 40 characters are
// printed, so a 1200-figure piece stays readable.
void PrintTo(const Answer& answer, std::ostream* out)
{
    *out << '"' << answer.text.left(40).toStdString() << "\" [" << answer.start << ", " << answer.end << ')';
}

enum class Side { Before, At, After };

// Every boundary kind is walked in turn, and its name goes into the failure trace.
const struct {
    QAccessible::TextBoundaryType type;
    const char* name;
} kinds[] = {
    {QAccessible::CharBoundary, "character"},    {QAccessible::WordBoundary, "word"},
    {QAccessible::SentenceBoundary, "sentence"}, {QAccessible::ParagraphBoundary, "paragraph"},
    {QAccessible::LineBoundary, "line"},         {QAccessible::NoBoundary, "whole text"},
};

class TextQueries : public WindowTest {
protected:
    void SetUp() override { store(QStringLiteral("DisclaimerAgreedTo"), QStringLiteral("1")); }

    // The interface is looked up on each call because `box` can change between fields. start and
    // end begin at -3, so a query that leaves them unset differs from `none` with its -1.
    Answer ask(Side side, QAccessible::TextBoundaryType type, int offset)
    {
        QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(box)->textInterface();
        const char* sides[] = {"before", "at", "after"};
        watchdog.arm(std::string(sides[static_cast<int>(side)]) + " offset " + std::to_string(offset) + " of " +
                     std::to_string(box->text().size()) + " characters, boundary " + std::to_string(type));
        const Clock::time_point start = Clock::now();
        Answer answer{QString(), -3, -3};
        switch (side) {
        case Side::Before:
            answer.text = text->textBeforeOffset(offset, type, &answer.start, &answer.end);
            break;
        case Side::At:
            answer.text = text->textAtOffset(offset, type, &answer.start, &answer.end);
            break;
        case Side::After:
            answer.text = text->textAfterOffset(offset, type, &answer.start, &answer.end);
            break;
        }
        // slowest and asked feed the timing line printed after each case.
        slowest = std::max(slowest, Clock::now() - start);
        ++asked;
        watchdog.disarm();
        return answer;
    }

    // Must be set by the test before the first call to ask.
    QLineEdit* box = nullptr;
    Watchdog watchdog;
    Clock::duration slowest{};
    int asked = 0;
};

// The answer expected where no piece exists: before the first piece, after the last, or at an
// offset outside 0..size.
const Answer none{QString(), -1, -1};

// Each text with the pieces it falls into, where they are written out: words from their first letter to the next
// word's, sentences with the spaces after them, lines with their line feed.
struct Case {
    const char* what;
    QString text;
    std::vector<QString> words;
    std::vector<QString> sentences;
    std::vector<QString> lines;
    std::vector<QString> characters;
};

std::vector<QString> texts(std::initializer_list<const char*> pieces)
{
    std::vector<QString> all;
    for (const char* piece : pieces) {
        all.push_back(QString::fromUtf8(piece));
    }
    return all;
}

// Concatenates `times` copies of `pieces` in order; for example three words taken 100 times give
// 300 pieces.
std::vector<QString> repeated(std::vector<QString> pieces, int times)
{
    std::vector<QString> all;
    for (int i = 0; i < times; ++i) {
        all.insert(all.end(), pieces.begin(), pieces.end());
    }
    return all;
}

TEST_F(TextQueries, EveryQueryAnswersAtOnceWithThePieceAtBeforeOrAfterTheOffset)
{
    // 15 characters, so 100 copies make the 1500-character case.
    const QString sentence = QStringLiteral("One, two 12.5. ");
    const Case cases[] = {
        {"empty", QString(), {}, {}, {}, {}},
        {"a frame rate", QStringLiteral("24"), texts({"24"}), texts({"24"}), texts({"24"}), texts({"2", "4"})},
        {"one figure", QStringLiteral("4"), texts({"4"}), texts({"4"}), texts({"4"}), texts({"4"})},
        {"words, figures and marks",
         QStringLiteral("one, two  12.5 x. Next (a)"),
         texts({"one, ", "two  ", "12.5 ", "x. ", "Next (", "a)"}),
         texts({"one, two  12.5 x. ", "Next (a)"}),
         texts({"one, two  12.5 x. Next (a)"}),
         {}},
        {"a combining mark, a surrogate pair and a line feed",
         QStringLiteral("e\u0301\U0001F600 a\nb"),
         {},
         {},
         texts({"e\u0301\U0001F600 a\n", "b"}),
         texts({"e\u0301", "\U0001F600", " ", "a", "\n", "b"})},
        {"1500 characters of sentences",
         sentence.repeated(100),
         repeated(texts({"One, ", "two ", "12.5. "}), 100),
         repeated({sentence}, 100),
         {sentence.repeated(100)},
         {}},
        {"one word of 1200 figures",
         QStringLiteral("7").repeated(1200) + QStringLiteral(" x"),
         {QStringLiteral("7").repeated(1200) + u' ', QStringLiteral("x")},
         {},
         {},
         {}},
    };
    loadAndShow();
    box = c().txtGenA;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        box->setText(row.text);
        const int size = static_cast<int>(row.text.size());
        // Reset for each text, so the printed count and time belong to that text alone.
        slowest = {};
        asked = 0;
        for (const auto& kind : kinds) {
            SCOPED_TRACE(kind.name);
            // -1 and size + 1 lie just outside the valid offsets 0..size.
            for (const int outside : {-1, size + 1}) {
                EXPECT_EQ(ask(Side::At, kind.type, outside), none) << outside;
                EXPECT_EQ(ask(Side::Before, kind.type, outside), none) << outside;
                EXPECT_EQ(ask(Side::After, kind.type, outside), none) << outside;
            }
            std::vector<QString> pieces;
            // The offset runs up to size inclusive, because the end of the text is a valid offset
            // too.
            for (int offset = 0; offset <= size; ++offset) {
                SCOPED_TRACE(offset);
                const Answer at = ask(Side::At, kind.type, offset);
                ASSERT_LE(at.start, offset);
                ASSERT_GE(at.end, offset);
                EXPECT_EQ(at.text, row.text.mid(at.start, at.end - at.start));
                if (offset < size) {
                    ASSERT_LT(offset, at.end) << "the piece at an offset holds its character";
                    // A piece is recorded only at its first offset, so each piece is collected
                    // exactly once.
                    if (at.start == offset) {
                        pieces.push_back(at.text);
                    }
                } else if (kind.type == QAccessible::CharBoundary || size == 0) {
                    EXPECT_EQ(at, (Answer{QString(), size, size})) << "no character after the last";
                } else {
                    EXPECT_EQ(at.end, size);
                    EXPECT_EQ(at, ask(Side::At, kind.type, size - 1)) << "the end is in the last piece";
                }
                const Answer before = ask(Side::Before, kind.type, offset);
                // The piece before is the one holding the character just before this piece starts.
                // The whole text has nothing before or after it.
                EXPECT_EQ(before, at.start == 0 || kind.type == QAccessible::NoBoundary
                                      ? none
                                      : ask(Side::At, kind.type, at.start - 1));
                const Answer after = ask(Side::After, kind.type, offset);
                // The piece after is the one starting where this piece ends.
                EXPECT_EQ(after, at.end >= size || kind.type == QAccessible::NoBoundary
                                     ? none
                                     : ask(Side::At, kind.type, at.end));
            }
            // The pieces met in order make up the text.
            QString joined;
            for (const QString& piece : pieces) {
                joined += piece;
            }
            EXPECT_TRUE(joined == row.text);
            // LineBoundary and ParagraphBoundary are both checked against `lines`. An empty list
            // skips the comparison, leaving only the joining check.
            const std::vector<QString>* expected = kind.type == QAccessible::WordBoundary       ? &row.words
                                                   : kind.type == QAccessible::SentenceBoundary ? &row.sentences
                                                   : kind.type == QAccessible::CharBoundary     ? &row.characters
                                                   : kind.type == QAccessible::NoBoundary       ? nullptr
                                                                                                : &row.lines;
            if (expected && !expected->empty()) {
                EXPECT_EQ(pieces, *expected);
            }
        }
        std::printf("%-52s %6d queries, the slowest %7.1f us\n", row.what, asked,
                    std::chrono::duration<double, std::micro>(slowest).count());
    }
}

// What a screen reader reads when a box takes the focus with the cursor after the value: the whole value, as the
// line and the word that the cursor ends.
TEST_F(TextQueries, TheLineAndWordAtTheCursorAfterTheValueAreTheWholeValue)
{
    loadAndShow();
    for (QLineEdit* field : {c().txtFPS, c().txtBT, c().txtMetr, c().txtBeatCount}) {
        box = field;
        SCOPED_TRACE(box->text().toStdString());
        box->setFocus();
        // Moves the cursor after the last character without selecting anything.
        box->end(false);
        const int size = static_cast<int>(box->text().size());
        ASSERT_GT(size, 0);
        EXPECT_EQ(ask(Side::At, QAccessible::LineBoundary, size), (Answer{box->text(), 0, size}));
        // The cursor stands at size, so asking at the cursor must give the same answer as asking
        // at the end.
        EXPECT_EQ(ask(Side::At, QAccessible::LineBoundary, -2), (Answer{box->text(), 0, size})) << "at the cursor";
        EXPECT_EQ(ask(Side::At, QAccessible::WordBoundary, size), (Answer{box->text(), 0, size}));
        // The character just before the end is the value's last character, spanning [size - 1,
        // size).
        EXPECT_EQ(ask(Side::Before, QAccessible::CharBoundary, size), (Answer{box->text().right(1), size - 1, size}));
    }
}

} // namespace
} // namespace tickwright::testing

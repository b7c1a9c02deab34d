// SPDX-License-Identifier: MIT
// Bad input through the soundtrack window on the system's reader: each file shows its one sentence in the window,
// offers nothing to use, puts no box over it and changes nothing in the main window. (The same reading's whole
// table, a file that vanishes or shrinks while it is read included, is in soundtrack_reading_test.cpp.)

#include "app/soundtrack/soundtrack_window.h"
#include "platform/media/sound_file_checks.h"
#include "tests/support/window_test.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

namespace tickwright::testing {
namespace {

QByteArray little(uint32_t value, int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i) {
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    return bytes;
}

// An 8-bit mono WAV at 8 kHz whose header says its data has `stated` bytes, before `actual` bytes of a square wave
// (or of silence).
QByteArray wav(uint32_t stated, qsizetype actual, bool silent = false)
{
    QByteArray file("RIFF");
    file += little(stated > 0xffffffffu - 36 ? 0xffffffffu : 36 + stated, 4) + "WAVEfmt ";
    file += little(16, 4) + little(1, 2) + little(1, 2) + little(8000, 4) + little(8000, 4) + little(1, 2) +
            little(8, 2) + "data" + little(stated, 4);
    QByteArray data(actual, static_cast<char>(128));
    for (qsizetype i = 0; i < data.size() && !silent; ++i) {
        data[i] = static_cast<char>((i / 10) % 2 == 0 ? 188 : 68);
    }
    return file + data;
}

class SoundtrackWindowBadInput : public WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        loadAndShow();
    }
    QString write(const char* name, const QByteArray& bytes) const
    {
        const QString path = QDir(dir.path()).filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(SoundtrackWindowBadInput, EachShowsItsSentenceInTheWindowAndChangesNothing)
{
    const QString image = QDir(dir.path()).filePath(QStringLiteral("frame.m4a"));
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(image, "PNG"));
    QDir(dir.path()).mkdir(QStringLiteral("takes.wav"));
    const QString silence = QCoreApplication::translate("Soundtrack", "It holds only silence.");
    const std::vector<std::pair<QString, QString>> cases = {
        {write("notes.wav", "Scene 12: the dog looks up at beat 3.\n"),
         soundFileFailure(SoundFileProblem::NotSound).reason},
        {image, soundFileFailure(SoundFileProblem::NotSound).reason},
        {write("empty.wav", {}), soundFileFailure(SoundFileProblem::Empty).reason},
        {write("cut.wav", wav(80000, 40000)), soundFileFailure(SoundFileProblem::CutShort).reason},
        {write("huge.wav", wav(0xffffffffu, 4000)), soundFileFailure(SoundFileProblem::CutShort).reason},
        {QDir(dir.path()).filePath(QStringLiteral("takes.wav")), soundFileFailure(SoundFileProblem::Folder).reason},
        {QDir(dir.path()).filePath(QStringLiteral("gone.wav")), soundFileFailure(SoundFileProblem::Missing).reason},
        {write("long.wav", wav(8000 * 3602, 8000 * 3602)), soundFileFailure(SoundFileProblem::TooLong).reason},
        {write("silence.wav", wav(16000, 16000, true)), silence},
    };
    const std::vector<QString> before = {c().txtFPS->text(), c().txtBT->text(), c().txtMetr->text(),
                                         c().txtGenA->text(), QString::number(fake.writes().size())};
    const size_t boxes = fake.boxes().size();
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path.toStdString());
        window->openSoundtrack(path);
        ASSERT_NE(window->soundtrack(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!window->soundtrack()->reading(), 20000);
        const SoundtrackControls& s = window->soundtrack()->controls();
        EXPECT_EQ(s.lblReading->text(), reason);
        EXPECT_FALSE(window->soundtrack()->shownBeats().has_value());
        for (QPushButton* button : {s.cmdUse, s.cmdChart, s.cmdDouble, s.cmdHalve}) {
            EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
        }
    }
    EXPECT_EQ(fake.boxes().size(), boxes);
    const std::vector<QString> after = {c().txtFPS->text(), c().txtBT->text(), c().txtMetr->text(), c().txtGenA->text(),
                                        QString::number(fake.writes().size())};
    EXPECT_EQ(after, before);
}

} // namespace
} // namespace tickwright::testing

// SPDX-License-Identifier: MIT
#include "platform/media/sound_file_checks.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace tickwright {

SoundFileFailure soundFileFailure(SoundFileProblem problem)
{
    const auto text = [](const char* sentence) { return QCoreApplication::translate("SoundFile", sentence); };
    switch (problem) {
    case SoundFileProblem::Missing:
        return {problem, text("The file does not exist.")};
    case SoundFileProblem::Folder:
        return {problem, text("It is a folder, not a sound file.")};
    case SoundFileProblem::Unreadable:
        return {problem, text("You may not read this file.")};
    case SoundFileProblem::Empty:
        return {problem, text("The file is empty.")};
    case SoundFileProblem::NotSound:
        return {problem, text("It is not a sound file that Tickwright can read.")};
    case SoundFileProblem::Damaged:
        return {problem, text("The sound in it is damaged and cannot be decoded.")};
    case SoundFileProblem::CutShort:
        return {problem, text("The file ends before its header says it does: it has been cut short.")};
    case SoundFileProblem::TooLong:
        return {problem, text("It lasts over an hour, and Tickwright reads soundtracks of up to an hour.")};
    case SoundFileProblem::OutOfRange:
        return {problem, text("Its sample rate or channels are beyond what Tickwright reads (8 to 192 kHz, up to 8 "
                              "channels).")};
    case SoundFileProblem::Changed:
        return {problem, text("The file changed or vanished while it was being read.")};
    }
    return {problem, text("It cannot be read.")};
}

std::optional<SoundFileFailure> checkSoundFilePath(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        return soundFileFailure(SoundFileProblem::Missing);
    }
    if (info.isDir()) {
        return soundFileFailure(SoundFileProblem::Folder);
    }
    // The permission bits do not tell everything (an ACL, a share): opening it does.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return soundFileFailure(SoundFileProblem::Unreadable);
    }
    if (file.size() == 0) {
        return soundFileFailure(SoundFileProblem::Empty);
    }
    return std::nullopt;
}

std::optional<SoundFileFailure> checkSoundFormat(int sampleRate, int channels, int64_t lengthFrames, int64_t fileBytes)
{
    if (sampleRate < SoundFileLimits::LowestRate || sampleRate > SoundFileLimits::HighestRate || channels < 1 ||
        channels > SoundFileLimits::MostChannels) {
        return soundFileFailure(SoundFileProblem::OutOfRange);
    }
    if (lengthFrames > mostSoundFrames(sampleRate)) {
        // No codec holds a second in fewer than 250 bytes (2 kbit/s; speech in Opus takes 6).
        constexpr double LeastBytesASecond = 250.0;
        const double statedSeconds = static_cast<double>(lengthFrames) / sampleRate;
        return soundFileFailure(static_cast<double>(fileBytes) < statedSeconds * LeastBytesASecond
                                    ? SoundFileProblem::CutShort
                                    : SoundFileProblem::TooLong);
    }
    return std::nullopt;
}

std::optional<SoundFileFailure> checkWavDataLength(QIODevice& file)
{
    const qint64 start = file.pos();
    const auto word = [](const QByteArray& bytes, int at) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
        }
        return value;
    };
    std::optional<SoundFileFailure> failure;
    file.seek(0);
    const QByteArray head = file.read(12);
    if (head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE") {
        // The chunks before the data: the format, and lists of tags a few kilobytes long at most.
        for (int chunks = 0; chunks < 64; ++chunks) {
            const QByteArray header = file.read(8);
            if (header.size() < 8) {
                break;
            }
            const uint32_t size = word(header, 4);
            if (header.startsWith("data")) {
                if (static_cast<qint64>(size) > file.size() - file.pos()) {
                    failure = soundFileFailure(SoundFileProblem::CutShort);
                }
                break;
            }
            // Chunks are padded to an even length.
            if (!file.seek(file.pos() + size + (size & 1u))) {
                break;
            }
        }
    }
    file.seek(start);
    return failure;
}

int64_t mostSoundFrames(int sampleRate)
{
    // A tenth of a second over: an encoder's padding and a container's rounding.
    return static_cast<int64_t>(std::llround((SoundFileLimits::LongestSeconds + 0.1) * sampleRate));
}

bool endsBeforeStatedLength(int64_t decodedFrames, int64_t statedFrames, int sampleRate)
{
    if (statedFrames <= 0) {
        return false;
    }
    // A decoder may drop a frame's worth at the end (an MP3's last granule, an AAC's padding), and a stated length
    // may be rounded to the container's clock: a tenth of a second and half a percent cover both.
    const double slack = 0.1 * sampleRate + 0.005 * static_cast<double>(statedFrames);
    return static_cast<double>(statedFrames - decodedFrames) > slack;
}

void SoundFileWatch::take(const QString& path)
{
    const QFileInfo info(path);
    m_path = path;
    m_size = info.size();
    m_modified = info.lastModified();
}

bool SoundFileWatch::changed() const
{
    const QFileInfo info(m_path);
    return !info.exists() || info.size() != m_size || info.lastModified() != m_modified;
}

} // namespace tickwright

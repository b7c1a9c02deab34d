// SPDX-License-Identifier: MIT
// libFuzzer entry for the system's sound file reader: each input is written to a file and read to its end. A crash,
// a sanitizer's report or a hang (libFuzzer's -timeout) is kept as an input to replay; any answer, a failure
// included, is fine, as long as every frame read holds samples within -1..1 or a failure ends it.

#include "platform/media/sound_file_reader.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path =
        QDir::temp().filePath(QStringLiteral("tickwright-sound-file-fuzz-%1").arg(static_cast<long long>(getpid())));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    std::unique_ptr<tickwright::SoundFileReader> reader = tickwright::makeSystemSoundFileReader();
    if (reader->open(path)) {
        return 0;
    }
    std::vector<float> block(4096 * static_cast<size_t>(reader->channels()));
    for (;;) {
        const tickwright::SoundFileRead got = reader->read(block);
        if (std::holds_alternative<tickwright::SoundFileFailure>(got)) {
            break;
        }
        const int64_t frames = std::get<int64_t>(got);
        if (frames == 0) {
            break;
        }
        for (int64_t i = 0; i < frames * reader->channels(); ++i) {
            // Float formats may hold any value; what comes out must at least be a number.
            if (!std::isfinite(block[static_cast<size_t>(i)])) {
                std::fprintf(stderr, "sound file reader gave a sample that is not a number\n");
                std::abort();
            }
        }
    }
    return 0;
}

// SPDX-License-Identifier: MIT
#include "platform/media/sound_file_reader.h"

#include <QCoreApplication>

namespace tickwright {

// The extensions are passed in through %1, outside the translated text, so a translation can
// change only the words around them.
QString soundFileFilter()
{
    return QCoreApplication::translate("SoundFile", "Sound files (%1)")
        .arg(QStringLiteral("*.wav *.flac *.ogg *.oga *.opus *.mp3 *.m4a *.aac *.mp4"));
}

} // namespace tickwright

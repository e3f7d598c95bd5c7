// Conversions between UTF-8 texts and Qt's strings.
#include "platform/linux/QtStrings.h"

namespace tunnelry::platform {

QString toQString(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string fromQString(const QString& text)
{
    return text.toStdString();
}

}  // namespace tunnelry::platform

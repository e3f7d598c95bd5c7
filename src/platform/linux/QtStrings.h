// The program's UTF-8 texts and Qt's strings, converted in one place.
#pragma once

#include <QString>
#include <string>

namespace tunnelry::platform {

QString toQString(const std::string& text);
std::string fromQString(const QString& text);

}  // namespace tunnelry::platform

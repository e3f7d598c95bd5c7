// The settings store on QSettings.
#include "platform/linux/QtSettingsStore.h"

#include "platform/linux/QtStrings.h"

namespace tunnelry::platform {

// Keeps text settings in an INI file through QSettings, with UTF-8 keys and values converted on
// the way in and out.
QtSettingsStore::QtSettingsStore(const std::string& applicationName)
    : settings_(QSettings::IniFormat, QSettings::UserScope, toQString(applicationName), toQString(applicationName))
{
}

QtSettingsStore::QtSettingsStore(const QString& fileName) : settings_(fileName, QSettings::IniFormat) {}

std::unique_ptr<QtSettingsStore> QtSettingsStore::inFile(const std::string& path)
{
    return std::unique_ptr<QtSettingsStore>(new QtSettingsStore(toQString(path)));
}

std::optional<std::string> QtSettingsStore::read(const std::string& key)
{
    const QString name = toQString(key);
    // Tells a missing key from a stored empty text, which comes back as an empty string and not as
    // nullopt.
    if (!settings_.contains(name))
        return std::nullopt;
    return fromQString(settings_.value(name).toString());
}

void QtSettingsStore::write(const std::string& key, const std::string& value)
{
    settings_.setValue(toQString(key), toQString(value));
}

void QtSettingsStore::remove(const std::string& key)
{
    // Keys nested below this one go too: removing "a" also removes "a/b".
    settings_.remove(toQString(key));
}

void QtSettingsStore::synchronize()
{
    // Writes pending changes out and takes in those that others made to the file.
    settings_.sync();
}

}  // namespace tunnelry::platform

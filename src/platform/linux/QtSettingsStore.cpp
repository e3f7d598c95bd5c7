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

// While connected the same values are written and flushed once a second.
// QSettings takes every write for a change and rewrites its whole file at
// the next flush: a value that is stored already is not handed to it.
void QtSettingsStore::write(const std::string& key, const std::string& value)
{
    const QString name = toQString(key);
    const QString text = toQString(value);
    const QVariant stored = settings_.value(name);
    if (stored.typeId() == QMetaType::QString && stored.toString() == text) {
        unchanged_.insert(name, text);
        return;
    }
    unchanged_.remove(name);
    settings_.setValue(name, text);
}

void QtSettingsStore::remove(const std::string& key)
{
    const QString name = toQString(key);
    unchanged_.remove(name);
    settings_.remove(name);
}

void QtSettingsStore::synchronize()
{
    settings_.sync();
    // A flush reads in what another program changed in the file meanwhile:
    // a value that was left out as stored must still be what is stored.
    bool changed = false;
    for (auto written = unchanged_.cbegin(); written != unchanged_.cend(); ++written) {
        const QVariant stored = settings_.value(written.key());
        if (stored.typeId() != QMetaType::QString || stored.toString() != written.value()) {
            settings_.setValue(written.key(), written.value());
            changed = true;
        }
    }
    unchanged_.clear();
    if (changed)
        settings_.sync();
}

}  // namespace tunnelry::platform

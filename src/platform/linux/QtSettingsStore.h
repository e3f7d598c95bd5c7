// The settings store on QSettings: an INI file under the XDG config folder.
#pragma once

#include <QHash>
#include <QSettings>
#include <memory>

#include "platform/SettingsStore.h"

namespace tunnelry::platform {

class QtSettingsStore final : public SettingsStore {
public:
    // ~/.config/<applicationName>/<applicationName>.ini (XDG_CONFIG_HOME honoured).
    explicit QtSettingsStore(const std::string& applicationName);
    // An INI file of the caller's choosing (tests keep theirs in a folder of their own).
    static std::unique_ptr<QtSettingsStore> inFile(const std::string& path);
    std::optional<std::string> read(const std::string& key) override;
    void write(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    void synchronize() override;
    QString fileName() const { return settings_.fileName(); }

private:
    explicit QtSettingsStore(const QString& fileName);
    QSettings settings_;
    // Values written since the last flush that were stored already.
    QHash<QString, QString> unchanged_;
};

}  // namespace tunnelry::platform

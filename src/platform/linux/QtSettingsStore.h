// The settings store on QSettings: an INI file under the XDG config folder.
#pragma once

#include <QSettings>

#include "platform/SettingsStore.h"

namespace tunnelry::platform {

class QtSettingsStore final : public SettingsStore {
public:
    // ~/.config/<applicationName>/<applicationName>.ini (XDG_CONFIG_HOME honoured).
    explicit QtSettingsStore(const std::string& applicationName);
    std::optional<std::string> read(const std::string& key) override;
    void write(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    void synchronize() override;
    QString fileName() const { return settings_.fileName(); }

private:
    QSettings settings_;
};

}  // namespace tunnelry::platform

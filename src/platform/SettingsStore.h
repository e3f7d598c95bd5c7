// The per-user settings store: a persistent map from key texts to texts.
#pragma once

#include <optional>
#include <string>

namespace tunnelry::platform {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::optional<std::string> read(const std::string& key) = 0;  // none when absent
    virtual void write(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
    virtual void synchronize() = 0;  // write the changes through to disk now
};

}  // namespace tunnelry::platform

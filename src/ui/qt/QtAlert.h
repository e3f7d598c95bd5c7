// The modal alert on QMessageBox.
#pragma once

#include "platform/Alert.h"

namespace tunnelry::platform {

class QtAlert final : public Alert {
public:
    void runModal(const std::string& messageText, const std::string& buttonTitle) override;
};

}  // namespace tunnelry::platform

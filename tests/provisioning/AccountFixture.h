// The real window and controller against the test provider over real HTTPS,
// with fields that hold earlier values, so that a test sees what an account
// request changed and what it left alone.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestProvider.h"
#include "TestSupport.h"

namespace tunnelry::test {

class AccountFixture : public testing::Test {
protected:
    void SetUp() override
    {
        app().applyOneTimeCodeView();
        app().usernameUi()->setStringValue("old user");
        app().passwordUi()->setStringValue("old password");
        app().serverUi()->setStringValue("typed.vpn.example.test");
        app().serverSelect()->setStringValue("picked.vpn.example.test");
        app().statusLabel()->setStringValue("Connected");
    }

    AppDelegate& app() { return *t.app; }

    // The request targets of the account endpoint, as they arrived.
    std::vector<std::string> accountTargets() const
    {
        std::vector<std::string> targets;
        for (const auto& request : provider.requestsFor(TestProvider::kAccountPath))
            targets.push_back(request.target);
        return targets;
    }

    TestProvider provider;
    TestApp t{[this](Config& config) {
        config.serviceBaseUrl = provider.baseUrl();
        config.caBundle = provider.caBundlePath();
    }};
};

}  // namespace tunnelry::test

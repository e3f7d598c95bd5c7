// The real window and controller with the desktop companion, reaching
// Connected on a tun0 with a 10.x address in a network namespace of the
// test's own, with the OpenVPN stand-in of the tunnel tests. Root only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "NetworkNamespace.h"
#include "TunnelFixture.h"
#include "desktop/DesktopCompanion.h"

namespace tunnelry::test {

class DesktopTest : public TunnelTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The companion as the program makes it, once the test has set up what
    // it needs on the bus.
    void startCompanion();
    // A press of the window's button as a user makes it, which the
    // companion sees as well.
    void click();
    void connectToServer();
    // An OpenVPN stand-in that comes up, then, once told, loses its
    // connection and tries twice, then, once told, has it up again, with
    // OpenVPN 2.6's own lines for each.
    void installOpenVpnThatReconnects();
    void loseTheConnection() { touch("lose"); }
    void restoreTheConnection() { touch("restore"); }

    // A command's standard output, while the event loop keeps running (the
    // tray answers the bus on this thread).
    static std::string commandOutput(const std::vector<std::string>& command);

    static constexpr const char* kServer = "vpn-desktop.example.test";
    std::optional<NetworkNamespace> ns_;
    std::unique_ptr<desktop::DesktopCompanion> companion;

private:
    void touch(const char* name) const;
};

}  // namespace tunnelry::test

// The program's side of OpenVPN's relayed state: the layer's reader of the
// helper's main socket hands each state to the observer, in order, on a
// thread of its own, and ends with the layer. The helper is the tests'
// build of it, run as the same user, and OpenVPN a stand-in that speaks
// the management interface's lines.
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "PrivilegedFixture.h"

namespace tunnelry::test {
namespace {

using helper::OpenVpnState;

TEST(OpenVpnStateObserver, TheLayerHandsEachRelayedStateToTheObserverOnAThreadOfItsOwn)
{
    TempFolder folder;
    const fs::path relayBase = folder.path() / "relays";
    fs::create_directory(relayBase);
    ::setenv("TUNNELRY_TEST_STATE_RELAY_BASE", relayBase.c_str(), 1);
    const fs::path openvpn = folder.path() / "bin" / "openvpn";
    writeFile(openvpn,
              "#!/usr/bin/python3\n"
              "import socket, sys, time\n"
              "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
              "s.connect(sys.argv[-1])\n"
              "s.recv(9)\n"
              "s.sendall(b'>INFO:OpenVPN Management Interface Version 5\\r\\n'\n"
              "          b'>STATE:1700000000,CONNECTED,SUCCESS,10.8.0.2,,,,\\r\\n'\n"
              "          b'>LOG:1700000001,I,SIGUSR1[soft,ping-restart] received\\r\\n'\n"
              "          b'>STATE:1700000001,RECONNECTING,ping-restart,,,,,\\r\\n'\n"
              "          b'>STATE:1700000003,CONNECTED,SUCCESS,10.8.0.2,,,,\\r\\n')\n"
              "time.sleep(30)\n",
              0755);

    std::mutex mutex;
    std::vector<OpenVpnState> told;
    bool onTheCallersThread = false;
    const std::thread::id caller = std::this_thread::get_id();
    {
        platform::HelperAuthorization layer(passThroughElevation(folder.path()), TUNNELRY_HELPER_PATH);
        layer.observeOpenVpnStates([&](OpenVpnState state) {
            std::lock_guard lock(mutex);
            told.push_back(state);
            onTheCallersThread = onTheCallersThread || std::this_thread::get_id() == caller;
        });
        platform::AuthorizationRef reference;
        platform::AuthorizationItem right{.name = "org.tunnelry.client.configure-network"};
        const platform::AuthorizationRights rights{.count = 1, .items = &right};
        // The helper starts here, with the test's environment.
        ASSERT_EQ(layer.create(&rights, nullptr, 0x13, reference), platform::errAuthorizationSuccess);
        ::unsetenv("TUNNELRY_TEST_STATE_RELAY_BASE");
        const char* const arguments[] = {"--remote", "127.0.0.1", "1194", "tcp", nullptr};
        std::unique_ptr<platform::CommandOutput> output;
        ASSERT_EQ(reference->executeWithPrivileges(openvpn.c_str(), 0, arguments, output),
                  platform::errAuthorizationSuccess);
        const auto toldNow = [&] {
            std::lock_guard lock(mutex);
            return told;
        };
        const std::vector<OpenVpnState> expected{OpenVpnState::Connected, OpenVpnState::Reconnecting,
                                                 OpenVpnState::Connected};
        EXPECT_TRUE(pollUntil([&] { return toldNow() == expected; }, std::chrono::seconds(20)))
            << testing::PrintToString(toldNow().size());
        layer.observeOpenVpnStates({});
    }
    // The layer is gone, with its reader and its helper, and the stand-in's
    // relay with them.
    EXPECT_FALSE(onTheCallersThread);
    EXPECT_TRUE(fs::is_empty(relayBase));
}

}  // namespace
}  // namespace tunnelry::test

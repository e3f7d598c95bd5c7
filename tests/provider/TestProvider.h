// A real HTTPS provisioning service on 127.0.0.1 for tests: the server list,
// the account by one-time code and the driver package, with replies that a
// test sets, every request recorded, and ways to make the service fail as a
// network does (refused connections, a certificate the client must not trust).
// The local demo provider is this service on a fixed port.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tunnelry::test {

class TestProvider {
public:
    // The service's own endpoints, as the program requests them.
    static constexpr const char* kServerListPath = "/vpn/servers/";
    static constexpr const char* kAccountPath = "//vpn/openVpnConfig.php";
    static constexpr const char* kDriverPackagePath = "/vpn/kext.zip";

    struct Request {
        std::string method;
        std::string path;    // the path as the server decoded it, without the query
        std::string target;  // the request target exactly as it arrived
        std::string query;   // the raw text after the first "?" of the target, "" if none
        std::vector<std::pair<std::string, std::string>> headers;  // as received, names as sent
    };

    struct Options {
        int port = 0;              // 0: any free port
        std::string caBundlePath;  // where the CA's PEM goes; empty: a folder of its own
    };

    // A reply made for each request; it runs on the serving thread.
    struct Reply {
        std::string body;
        int status = 200;
    };
    using Handler = std::function<Reply(const Request&)>;

    // Makes its CA and certificates, binds the port on 127.0.0.1 and starts
    // serving on a thread of its own. Throws std::runtime_error when it
    // cannot.
    TestProvider();
    explicit TestProvider(const Options& options);
    ~TestProvider();
    TestProvider(const TestProvider&) = delete;
    TestProvider& operator=(const TestProvider&) = delete;

    // "https://127.0.0.1:PORT": what a build's serviceBaseUrl would be.
    std::string baseUrl() const;
    int port() const;
    // PEM file of the CA that signed the service's certificate.
    std::string caBundlePath() const;

    // The reply for a path (matched exactly against the decoded path, the
    // query left out). The three endpoints reply with an empty body and 200
    // until set; any other path that no test set gets 404 with an empty body.
    void setReply(const std::string& path, std::string body, int status = 200);
    // Every request for the path is answered by the handler from now on.
    void setHandler(const std::string& path, Handler handler);
    // A redirect from path to location (absolute or relative, as sent).
    void setRedirect(const std::string& path, std::string location, int status = 302);

    std::vector<Request> requests() const;
    std::vector<Request> requestsFor(const std::string& path) const;
    void clearRequests();

    // From now on every connection is refused: the listening socket is closed.
    void refuseConnections();
    void stop() { refuseConnections(); }
    // From now on the handshake presents a certificate of another CA, which
    // the client must reject.
    void presentUntrustedCertificate();
    // Back to the certificate of caBundlePath().
    void presentTrustedCertificate();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tunnelry::test

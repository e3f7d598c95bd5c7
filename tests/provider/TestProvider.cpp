// The test provisioning service: cpp-httplib over OpenSSL on 127.0.0.1, with
// a CA and certificates made fresh for every instance.
#include "TestProvider.h"

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tunnelry::test {

namespace {

// These deleters let unique_ptr release OpenSSL objects on every path, including when require()
// throws halfway through making a certificate.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, ExtensionFree>;

void require(bool ok, const char* what)
{
    // Turns a failed step into an exception, so a test stops at the setup that broke and not at a
    // later, puzzling connection error.
    if (!ok)
        throw std::runtime_error(std::string("test provider: ") + what);
}

KeyPtr newKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    require(key != nullptr, "cannot make a key");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The extension code reads both certificates through this context: "hash" is computed from the
    // subject's public key, "keyid" from the issuer. The key must therefore be set on the
    // certificate before this is called.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext stores a copy, so the extension made here is still freed on return. Position -1
    // appends it.
    require(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1, "cannot add an extension");
}

// A certificate for the key's public half, signed by the issuer (itself when
// issuer is null, which makes a CA's self-signed certificate).
CertPtr newCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey)
{
    CertPtr cert(X509_new());
    require(cert != nullptr, "cannot make a certificate");
    // The field counts from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, so a slightly different clock does not reject it, until seven days
    // ahead, which is 604800 seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    const bool selfSigned = issuer == nullptr;
    X509* signer = selfSigned ? cert.get() : issuer;
    // For a self-signed certificate this copies its own subject, so the common name must have been
    // added by now.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // Comes first for the CA's sake as well: the authority key identifier of a certificate it
    // signs is taken from this extension, and "keyid:always" fails without it.
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (selfSigned) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients connect by address, and an address is matched against the IP entry, not the DNS
        // one.
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last because the signature covers everything set above. X509_sign returns the
    // signature's size, so success is any value above 0.
    require(X509_sign(cert.get(), selfSigned ? key : issuerKey, EVP_sha256()) > 0, "cannot sign a certificate");
    return cert;
}

// A CA and a certificate for 127.0.0.1 that it signed.
struct Identity {
    // The order of these members matters: they are initialised as declared, and each certificate
    // needs its key, the last one also the CA, to exist already.
    KeyPtr caKey;
    CertPtr ca;
    KeyPtr key;
    CertPtr cert;

    explicit Identity(const char* caName)
        : caKey(newKey()), ca(newCertificate(caKey.get(), caName, 1, nullptr, nullptr)), key(newKey()),
          cert(newCertificate(key.get(), "127.0.0.1", 2, ca.get(), caKey.get()))
    {
    }
};

std::string pem(X509* cert)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    require(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "cannot write a certificate");
    char* data = nullptr;
    // The bytes belong to the BIO and have no terminating zero, so they are copied with their
    // length before it is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(size));
}

struct StoredReply {
    std::string body;
    int status = 200;
    std::string location;  // sent as the Location header when not empty
};

}  // namespace

// Lives behind a pointer, so its address stays fixed for the server thread, the request handler
// and the certificate callback, which all refer to it.
struct TestProvider::State {
    Identity trusted{"Tunnelry Test Provider CA"};
    Identity untrusted{"Tunnelry Test Untrusted CA"};
    // Atomic because a test switches it while the server may be in the middle of handshakes on
    // other threads.
    std::atomic<bool> presentUntrusted{false};

    // Stays empty when the caller named the bundle's path; the destructor then removes nothing.
    std::filesystem::path folder;
    std::string caBundlePath;
    int port = 0;

    // Guards the replies, handlers and requests below, which the tests and the server's threads
    // both use.
    mutable std::mutex mutex;
    std::map<std::string, StoredReply> replies;
    std::map<std::string, Handler> handlers;
    std::vector<Request> requests;

    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    bool listening = false;

    // Called for each handshake: the identity it presents is chosen then, so
    // a switch applies to the next connection.
    static int selectCertificate(SSL* ssl, void* arg)
    {
        // Returning 1 lets the handshake go on and 0 ends it. OpenSSL takes its own references to
        // the certificate and key, so the identity keeps its own.
        auto* state = static_cast<State*>(arg);
        const Identity& identity = state->presentUntrusted ? state->untrusted : state->trusted;
        return SSL_use_certificate(ssl, identity.cert.get()) == 1 && SSL_use_PrivateKey(ssl, identity.key.get()) == 1;
    }

    // cpp-httplib adds the peer's and its own address as headers of its own.
    static std::vector<std::pair<std::string, std::string>> receivedHeaders(const httplib::Request& request)
    {
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& [name, value] : request.headers)
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
                headers.emplace_back(name, value);
        return headers;
    }

    void handle(const httplib::Request& request, httplib::Response& response)
    {
        // The query is whatever follows the first question mark: for "/a?x=1" question is 2 and
        // the query is "x=1". Without one it is empty.
        const std::size_t question = request.target.find('?');
        const Request received{request.method, request.path, request.target,
                               question == std::string::npos ? std::string() : request.target.substr(question + 1),
                               receivedHeaders(request)};
        // What a path gets when it has neither a handler nor a stored reply.
        StoredReply reply{std::string(), 404, std::string()};
        Handler handler;
        {
            // The request is recorded before it is answered, so a client that has its reply can
            // count on finding it in requests(). A handler wins over a stored reply, and it is
            // copied so that a test may replace it while this call is still running.
            std::lock_guard lock(mutex);
            requests.push_back(received);
            if (auto it = handlers.find(request.path); it != handlers.end())
                handler = it->second;
            else if (auto stored = replies.find(request.path); stored != replies.end())
                reply = stored->second;
        }
        // Outside the lock: a handler may take its time.
        if (handler) {
            Reply made = handler(received);
            reply = StoredReply{std::move(made.body), made.status, std::string()};
        }
        response.status = reply.status;
        if (!reply.location.empty())
            response.set_header("Location", reply.location);
        response.set_content(reply.body, "application/octet-stream");
    }
};

TestProvider::TestProvider() : TestProvider(Options{}) {}

TestProvider::TestProvider(const Options& options) : state_(std::make_unique<State>())
{
    State& s = *state_;
    if (options.caBundlePath.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tunnelry-provider-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr, "cannot make its folder");
        s.folder = pattern;
        s.caBundlePath = (s.folder / "ca.pem").string();
    } else {
        s.caBundlePath = options.caBundlePath;
    }
    {
        // Written beside its place and renamed over it, so that a client
        // never reads half a bundle.
        const std::string partial = s.caBundlePath + ".partial";
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << pem(s.trusted.ca.get());
        out.close();
        // Closing flushes the stream, so a failed write shows in its state by now. The rename then
        // does not happen, and an existing bundle stays as it was.
        require(bool(out) && std::rename(partial.c_str(), s.caBundlePath.c_str()) == 0, "cannot write its CA bundle");
    }

    // The well-known paths start out with status 200 and an empty body, not with 404.
    for (const char* path : {kServerListPath, kAccountPath, kDriverPackagePath})
        s.replies[path] = StoredReply{};

    s.server = std::make_unique<httplib::SSLServer>([&s](SSL_CTX& context) {
        SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
        // The callback gets the state as its argument, so the state must live as long as the
        // server accepts connections.
        SSL_CTX_set_cert_cb(&context, &State::selectCertificate, &s);
        return true;
    });
    require(s.server->is_valid(), "cannot make its TLS context");
    // Answering before routing sends every path and method through handle(), and no routes need to
    // be registered with the server.
    s.server->set_pre_routing_handler([&s](const httplib::Request& request, httplib::Response& response) {
        s.handle(request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    // 0 asks for any free port. Binding happens here and listening later, so the port is known and
    // a taken one is reported before the thread starts.
    if (options.port == 0) {
        s.port = s.server->bind_to_any_port("127.0.0.1");
        require(s.port > 0, "cannot bind a port on 127.0.0.1");
    } else {
        require(s.server->bind_to_port("127.0.0.1", options.port),
                ("cannot bind 127.0.0.1:" + std::to_string(options.port)).c_str());
        s.port = options.port;
    }
    s.thread = std::thread([&s] { s.server->listen_after_bind(); });
    // stop() is only heard once the loop runs; wait for it so that a test
    // that refuses connections at once is not raced.
    while (!s.server->is_running())
        std::this_thread::yield();
    s.listening = true;
}

TestProvider::~TestProvider()
{
    // The server has to stop first: its thread uses the state, and destroying a thread that was
    // not joined would end the program.
    refuseConnections();
    std::error_code ignored;
    if (!state_->folder.empty())
        std::filesystem::remove_all(state_->folder, ignored);
}

std::string TestProvider::baseUrl() const
{
    return "https://127.0.0.1:" + std::to_string(state_->port);
}

int TestProvider::port() const
{
    return state_->port;
}

std::string TestProvider::caBundlePath() const
{
    return state_->caBundlePath;
}

void TestProvider::setReply(const std::string& path, std::string body, int status)
{
    std::lock_guard lock(state_->mutex);
    // A handler takes precedence in handle(), so one left in place would hide the new reply.
    state_->handlers.erase(path);
    state_->replies[path] = StoredReply{std::move(body), status, std::string()};
}

void TestProvider::setRedirect(const std::string& path, std::string location, int status)
{
    std::lock_guard lock(state_->mutex);
    state_->handlers.erase(path);
    state_->replies[path] = StoredReply{std::string(), status, std::move(location)};
}

void TestProvider::setHandler(const std::string& path, Handler handler)
{
    std::lock_guard lock(state_->mutex);
    // The stored reply for the path is kept but not used until setReply() or setRedirect() removes
    // the handler and replaces it.
    state_->handlers[path] = std::move(handler);
}

std::vector<TestProvider::Request> TestProvider::requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<TestProvider::Request> TestProvider::requestsFor(const std::string& path) const
{
    std::vector<Request> matching;
    // requests() returns a copy that lives for the whole loop, so moving entries out of it leaves
    // the recorded ones untouched.
    for (Request& request : requests())
        if (request.path == path)
            matching.push_back(std::move(request));
    return matching;
}

void TestProvider::clearRequests()
{
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

void TestProvider::refuseConnections()
{
    State& s = *state_;
    // Makes a second call harmless, as when a test refuses connections and the destructor then
    // does so again.
    if (!s.listening)
        return;
    // stop() makes the listening call return, and only then can the join finish. Nothing starts
    // the server again afterwards.
    s.server->stop();
    s.thread.join();
    s.listening = false;
}

void TestProvider::presentUntrustedCertificate()
{
    // From now on the certificate comes from a CA that is not in the bundle file, so a client that
    // trusts only this bundle must reject it.
    state_->presentUntrusted = true;
}

void TestProvider::presentTrustedCertificate()
{
    state_->presentUntrusted = false;
}

}  // namespace tunnelry::test

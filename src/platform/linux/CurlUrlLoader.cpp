// Synchronous GET requests through libcurl.
#include "platform/linux/CurlUrlLoader.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tunnelry::platform {

namespace {

constexpr long kTimeoutSeconds = 60;
constexpr long kMaximumRedirects = 10;

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

// curl_global_init is not thread-safe in this libcurl; do it once, before
// the first handle, and leave it for the life of the process.
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// No reply of the service comes near this; a larger one is cut off and
// counts as no body, rather than filling the memory.
constexpr std::size_t kMaximumBodyBytes = 256u << 20;

size_t appendBody(char* data, size_t size, size_t count, void* body)
{
    auto& text = *static_cast<std::string*>(body);
    if (text.size() + size * count > kMaximumBodyBytes)
        return 0;  // ends the transfer with an error
    text.append(data, size * count);
    return size * count;
}

}  // namespace

CurlUrlLoader::CurlUrlLoader(std::string caBundle) : caBundle_(std::move(caBundle))
{
    initialiseCurlOnce();
}

std::optional<std::string> CurlUrlLoader::load(const std::string& url, std::string* failure)
{
    if (!outcomeObserver_)
        return request(url, failure);
    std::string why;
    std::optional<std::string> body = request(url, &why);
    if (failure && !body)
        *failure = why;
    outcomeObserver_(body ? std::nullopt : std::optional<std::string>(why));
    return body;
}

std::optional<std::string> CurlUrlLoader::request(const std::string& url, std::string* failure)
{
    const auto fail = [failure](const std::string& why) -> std::optional<std::string> {
        if (failure)
            *failure = why;
        return std::nullopt;
    };
    EasyHandle handle(curl_easy_init());
    if (!handle)
        return fail("libcurl could not make a request");
    CURL* h = handle.get();
    std::string body;
    char errorText[CURL_ERROR_SIZE] = {};
    bool configured = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK;
    configured &= curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    configured &= curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    configured &= curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http") == CURLE_OK;
    configured &= curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    configured &= curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaximumRedirects) == CURLE_OK;
    // A reply asked for over TLS never continues in the clear.
    const bool secure = url.rfind("https:", 0) == 0;
    configured &= curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "https,http") == CURLE_OK;
    // The time-out is the platform's: a request gives up when nothing has
    // come for 60 seconds, not when a large package takes longer than that.
    configured &= curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds) == CURLE_OK;
    configured &= curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    configured &= curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds) == CURLE_OK;
    configured &= curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    configured &= curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // Signals would reach other threads of the program; time-outs work without.
    configured &= curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    configured &= curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendBody) == CURLE_OK;
    configured &= curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK;
    if (!caBundle_.empty())
        configured &= curl_easy_setopt(h, CURLOPT_CAINFO, caBundle_.c_str()) == CURLE_OK;
    if (!configured)
        return fail(errorText[0] != '\0' ? errorText : "libcurl refused the request's options");
    // The status is not looked at: an error page's body is a body. Any
    // failure to get a whole reply (refused, TLS not trusted, time-out, a
    // cut-off transfer) is no body at all.
    if (const CURLcode code = curl_easy_perform(h); code != CURLE_OK)
        return fail(errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
    return body;
}

}  // namespace tunnelry::platform

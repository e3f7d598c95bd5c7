// What the program does often or with large inputs: appending OpenVPN's
// output to the log view (it must cost the chunk, not the whole text, on a
// connection that runs for days), parsing the server list, and the URL
// text checks of every request.
#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

#include "app/UrlText.h"
#include "platform/linux/QtMainInterface.h"
#include "servers/ServerList.h"

namespace {

// OpenVPN's output: lines of about a hundred characters, relayed in
// chunks of 1024 bytes.
std::string openVpnOutput(std::size_t bytes)
{
    const std::string line = "2026-12-18 12:00:00 us=123456 TCP/IPv4 client: read from link, 1024 bytes, cipher ok\n";
    std::string text;
    while (text.size() + line.size() <= bytes)
        text += line;
    return text + std::string(bytes - text.size(), '.');
}

void LogViewAppendChunk(benchmark::State& state)
{
    tunnelry::platform::QtMainInterface window;
    tunnelry::platform::TextView& log = *window.controls().logUi;
    const std::string chunk = openVpnOutput(1024);
    log.setString(openVpnOutput(std::size_t(state.range(0))));
    for (auto _ : state)
        log.appendString("\n" + chunk);
    state.SetBytesProcessed(state.iterations() * std::int64_t(chunk.size()));
}
// The view already holding 0 bytes, 1 MiB and 16 MiB.
BENCHMARK(LogViewAppendChunk)->Arg(0)->Arg(1 << 20)->Arg(16 << 20)->Iterations(2000);

void ServerListParse(benchmark::State& state)
{
    std::string body;
    for (int i = 0; i < state.range(0); ++i)
        body += "Server " + std::to_string(i) + ",s" + std::to_string(i) + ".vpn.example.test\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(tunnelry::parseServerList(body));
    state.SetBytesProcessed(state.iterations() * std::int64_t(body.size()));
}
BENCHMARK(ServerListParse)->Arg(100)->Arg(10000);

void UrlTextCheck(benchmark::State& state)
{
    const std::string url = "https://vpn.example.test//vpn/openVpnConfig.php?otp=ab%43d-1234567890";
    for (auto _ : state) {
        const auto unescaped = tunnelry::percentUnescapeUtf8(url);
        benchmark::DoNotOptimize(unescaped && tunnelry::isUrlText(*unescaped));
    }
}
BENCHMARK(UrlTextCheck);

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

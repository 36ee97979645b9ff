// The HTTP client's GetFile and PutFile of a 50 MB file against nginx on loopback,
// over HTTP and HTTPS, and curl fetching and sending the same file in the same run.
// Run by hand: build/release/bench/app_net/app_net_bench
#include "client_http.h"
#include "terminal_root.h"

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

namespace {

const size_t kFileSize = 50u * 1024 * 1024;

struct Setup {
    std::string dir, root, certs, www;
    int httpPort = 0, httpsPort = 0;

    Setup() {
        char tmpl[] = "/tmp/net-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        std::string cmd = std::string("bash ") + NET_PEERS_SCRIPT + " start " + dir + "/p >&2";
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "the peers did not start\n");
            exit(1);
        }
        std::map<std::string, std::string> state;
        std::ifstream in(dir + "/p/state");
        for (std::string line; std::getline(in, line);) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) state[line.substr(0, eq)] = line.substr(eq + 1);
        }
        httpPort = atoi(state["HTTP_PORT"].c_str());
        httpsPort = atoi(state["HTTPS_PORT"].c_str());
        certs = state["CERTS"];
        www = state["WWW"];
        root = osal::MakeTerminalRoot("net-bench");
        Run("mkdir -p " + root + "/data/app/MAINAPP/data " + root + "/data/tmp && cp " + certs + "/ca.pem " + root +
            "/data/app/MAINAPP/data/ && head -c " + std::to_string(kFileSize) + " /dev/urandom >" + www +
            "/dav/big.bin && cp " + www + "/dav/big.bin " + root + "/data/tmp/up.bin");
    }
    ~Setup() {
        Run(std::string("bash ") + NET_PEERS_SCRIPT + " stop " + dir + "/p");
        osal::RemoveTerminalRoot(root);
        Run("rm -rf " + dir);
    }
    static void Run(const std::string& cmd) {
        if (system(cmd.c_str()) != 0) fprintf(stderr, "failed: %s\n", cmd.c_str());
    }
    std::string Url(bool https) const {
        return std::string(https ? "https://localhost:" : "http://127.0.0.1:") +
               std::to_string(https ? httpsPort : httpPort) + "/dav";
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

ClientHttp* OpenClient(bool https) {
    char err[512];
    ClientProto* c = Client_OpenErrBuf(nullptr, TheSetup().Url(https).c_str(), nullptr, nullptr,
                                       "/data/app/MAINAPP/data/", https ? "ca.pem" : nullptr, nullptr, nullptr,
                                       30000, err, sizeof err);
    if (!c) fprintf(stderr, "open: %s\n", err);
    return dynamic_cast<ClientHttp*>(c);
}

void ClientGet(benchmark::State& state) {
    bool https = state.range(0) != 0;
    ClientHttp* c = OpenClient(https);
    for (auto _ : state) {
        int n = c->GetFile(nullptr, "big.bin", "/data/tmp/down.bin");
        if (n != (int)kFileSize) state.SkipWithError(c->GetErrorText());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize);
    delete c;
}

void ClientPut(benchmark::State& state) {
    bool https = state.range(0) != 0;
    ClientHttp* c = OpenClient(https);
    for (auto _ : state) {
        if (c->PutFile(nullptr, "up.bin", "/data/tmp/up.bin") != 0) state.SkipWithError(c->GetErrorText());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize);
    delete c;
}

// curl on the same file; one process per transfer, as the client opens one
// session per exchange in the product.
void CurlRun(benchmark::State& state, bool upload) {
    Setup& s = TheSetup();
    bool https = state.range(0) != 0;
    std::string cmd = "/usr/bin/curl -sSf -o /dev/null";
    if (https) cmd += " --cacert " + s.certs + "/ca.pem";
    if (upload) cmd += " -T " + s.root + "/data/tmp/up.bin " + s.Url(https) + "/curl-up.bin";
    else cmd += " " + s.Url(https) + "/big.bin";
    for (auto _ : state) {
        if (system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize);
}

void CurlGet(benchmark::State& state) { CurlRun(state, false); }
void CurlPut(benchmark::State& state) { CurlRun(state, true); }

} // namespace

BENCHMARK(ClientGet)->Arg(0)->Arg(1)->ArgName("https")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurlGet)->Arg(0)->Arg(1)->ArgName("https")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ClientPut)->Arg(0)->Arg(1)->ArgName("https")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurlPut)->Arg(0)->Arg(1)->ArgName("https")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TheSetup();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

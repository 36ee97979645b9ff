// The clients' downloads and uploads of a 50 MB file over loopback against nginx
// (HTTP, HTTPS), vsftpd (FTP) and OpenSSH's sshd (SFTP), next to the reference
// programs in the same run: curl for HTTP, HTTPS and FTP, OpenSSH's sftp for SFTP.
// Like is compared with like:
//   ToFile   both write the file into the same folder of the terminal root;
//   ToMemory the client reads into a buffer (GetBuffer), the reference writes to
//            /dev/null;
//   Put      both send the same file from that folder.
// One reference process per transfer, as the client opens one session per exchange
// in the product. FTP and SFTP need root (the peers' test user lives in a private
// mount namespace); without it those cases are skipped.
//
//   build/bench/bench/app_net/app_net_bench [--benchmark_filter=...]
#include "client_proto.h"
#include "terminal_root.h"

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const size_t kFileSize = 50u * 1024 * 1024;
enum Proto { kHttp, kHttps, kFtp, kSftp };
const char* const kProtoNames[] = {"http", "https", "ftp", "sftp"};

std::map<std::string, std::string> ReadState(const std::string& path) {
    std::map<std::string, std::string> state;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) state[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return state;
}

struct Setup {
    std::string dir, root, certs, www, ftpDir, user, password;
    int httpPort = 0, httpsPort = 0, ftpPort = 0, sshPort = 0;
    bool ftpPeers = false;

    Setup() {
        char tmpl[] = "/tmp/net-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        chmod(dir.c_str(), 0755);   // the FTP peers' test user walks through it to its home
        if (system((std::string("bash ") + NET_PEERS_SCRIPT + " start " + dir + "/p >&2").c_str()) != 0) {
            fprintf(stderr, "the HTTP peers did not start\n");
            exit(1);
        }
        std::map<std::string, std::string> state = ReadState(dir + "/p/state");
        httpPort = atoi(state["HTTP_PORT"].c_str());
        httpsPort = atoi(state["HTTPS_PORT"].c_str());
        certs = state["CERTS"];
        www = state["WWW"];
        root = osal::MakeTerminalRoot("net-bench");
        Run("mkdir -p " + root + "/data/app/MAINAPP/data " + root + "/data/tmp && cp " + certs + "/ca.pem " + root +
            "/data/app/MAINAPP/data/ && head -c " + std::to_string(kFileSize) + " /dev/urandom >" + www +
            "/dav/big.bin && cp " + www + "/dav/big.bin " + root + "/data/tmp/up.bin");
        if (system((std::string("bash ") + FTP_PEERS_SCRIPT + " start " + dir + "/f >&2").c_str()) == 0) {
            std::map<std::string, std::string> f = ReadState(dir + "/f/state");
            ftpPeers = f["PEERS"] == "full";
            ftpPort = atoi(f["FTP_PORT"].c_str());
            sshPort = atoi(f["SSH_PORT"].c_str());
            user = f["USER"];
            password = f["PASSWORD"];
            ftpDir = f["DIR"];
            // vsftpd serves DIR/ftp, sshd the user's home
            if (ftpPeers)
                for (const char* d : {"/ftp", "/home"})
                    Run("cp " + www + "/dav/big.bin " + ftpDir + d + "/big.bin && chmod 0644 " + ftpDir + d + "/big.bin");
        }
    }
    ~Setup() {
        Run(std::string("bash ") + NET_PEERS_SCRIPT + " stop " + dir + "/p");
        Run(std::string("bash ") + FTP_PEERS_SCRIPT + " stop " + dir + "/f");
        osal::RemoveTerminalRoot(root);
        Run("rm -rf " + dir);
    }
    static void Run(const std::string& cmd) {
        if (system(cmd.c_str()) != 0) fprintf(stderr, "failed: %s\n", cmd.c_str());
    }
    // The folder URL the client opens; names are relative to it.
    std::string Url(Proto p) const {
        switch (p) {
        case kHttp: return "http://127.0.0.1:" + std::to_string(httpPort) + "/dav";
        case kHttps: return "https://localhost:" + std::to_string(httpsPort) + "/dav";
        case kFtp: return "ftp://127.0.0.1:" + std::to_string(ftpPort) + "/";
        case kSftp: return "sftp://127.0.0.1:" + std::to_string(sshPort) + ftpDir + "/home";
        }
        return "";
    }
    // The reference program's command: a download of big.bin into dest, or an
    // upload of the root's up.bin as ref-up.bin.
    std::string Reference(Proto p, const char* dest) const {
        const std::string up = root + "/data/tmp/up.bin";
        if (p == kSftp) {
            std::string batch = dest ? "get " + ftpDir + "/home/big.bin " + dest : "put " + up + " " + ftpDir + "/home/ref-up.bin";
            return "echo '" + batch + "' | /usr/bin/sftp -q -b - -i " + ftpDir + "/ssh/client_ed25519 -P " +
                   std::to_string(sshPort) +
                   " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes " + user +
                   "@127.0.0.1 >/dev/null";
        }
        std::string cmd = "/usr/bin/curl -sSf";
        std::string base = Url(p);
        if (p == kHttps) cmd += " --cacert " + certs + "/ca.pem";
        if (p == kFtp) base = "ftp://" + user + ":" + password + "@127.0.0.1:" + std::to_string(ftpPort);
        if (dest) return cmd + " -o " + dest + " " + base + "/big.bin";
        return cmd + " -T " + up + " " + base + "/ref-up.bin";
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// A client with its error text; the text lives as long as the client, which
// writes it whenever an operation fails.
struct Client {
    char err[512] = "";
    std::unique_ptr<ClientProto> proto;
};

std::unique_ptr<Client> OpenClient(Proto p) {
    Setup& s = TheSetup();
    std::unique_ptr<Client> c(new Client);
    bool ftp = p == kFtp || p == kSftp;
    c->proto.reset(Client_OpenErrBuf(nullptr, s.Url(p).c_str(), ftp ? s.user.c_str() : nullptr,
                                     ftp ? s.password.c_str() : nullptr, "/data/app/MAINAPP/data/",
                                     p == kHttps ? "ca.pem" : nullptr, nullptr, nullptr, 30000, c->err, sizeof c->err));
    if (!c->proto) fprintf(stderr, "open %s: %s\n", kProtoNames[p], c->err);
    return c;
}

bool Skipped(benchmark::State& state, Proto p) {
    if ((p == kFtp || p == kSftp) && !TheSetup().ftpPeers) {
        state.SkipWithError("FTP and SFTP peers need root");
        return true;
    }
    state.SetLabel(kProtoNames[p]);
    return false;
}

void Done(benchmark::State& state) { state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize); }

void ClientToFile(benchmark::State& state) {
    Proto p = (Proto)state.range(0);
    if (Skipped(state, p)) return;
    std::unique_ptr<Client> c = OpenClient(p);
    for (auto _ : state) {
        if (!c->proto || c->proto->GetFile(nullptr, "big.bin", "/data/tmp/down.bin") != (int)kFileSize) {
            state.SkipWithError(c->err);
            break;
        }
    }
    Done(state);
}

void ClientToMemory(benchmark::State& state) {
    Proto p = (Proto)state.range(0);
    if (Skipped(state, p)) return;
    std::unique_ptr<Client> c = OpenClient(p);
    std::vector<char> buffer(kFileSize + 1);
    for (auto _ : state) {
        if (!c->proto || c->proto->GetBuffer(nullptr, "big.bin", buffer.data(), (int)buffer.size()) != (int)kFileSize) {
            state.SkipWithError(c->err);
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    Done(state);
}

void ClientPut(benchmark::State& state) {
    Proto p = (Proto)state.range(0);
    if (Skipped(state, p)) return;
    std::unique_ptr<Client> c = OpenClient(p);
    for (auto _ : state) {
        if (!c->proto || c->proto->PutFile(nullptr, "up.bin", "/data/tmp/up.bin") != 0) {
            state.SkipWithError(c->err);
            break;
        }
    }
    Done(state);
}

void Reference(benchmark::State& state, const char* dest) {
    Proto p = (Proto)state.range(0);
    if (Skipped(state, p)) return;
    const std::string cmd = TheSetup().Reference(p, dest);
    for (auto _ : state) {
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError(("failed: " + cmd).c_str());
            break;
        }
    }
    Done(state);
}

void ReferenceToFile(benchmark::State& state) {
    Reference(state, (TheSetup().root + "/data/tmp/ref-down.bin").c_str());
}
void ReferenceToNull(benchmark::State& state) { Reference(state, "/dev/null"); }
void ReferencePut(benchmark::State& state) { Reference(state, nullptr); }

void Protocols(benchmark::internal::Benchmark* b) {
    b->DenseRange(kHttp, kSftp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

} // namespace

BENCHMARK(ClientToFile)->Apply(Protocols);
BENCHMARK(ReferenceToFile)->Apply(Protocols);
BENCHMARK(ClientToMemory)->Apply(Protocols);
BENCHMARK(ReferenceToNull)->Apply(Protocols);
BENCHMARK(ClientPut)->Apply(Protocols);
BENCHMARK(ReferencePut)->Apply(Protocols);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TheSetup();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

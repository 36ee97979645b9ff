// Whole transfers of a 50 MB file over loopback by the HTTP, FTP and SFTP clients
// against nginx (HTTP, HTTPS), vsftpd (FTP) and OpenSSH's sshd (SFTP), next to the
// reference programs: curl for HTTP, HTTPS and FTP, OpenSSH's sftp for SFTP.
//
// Both sides do the same work in the same way. Each transfer is one process that
// connects, logs in (SFTP: the same ed25519 key pair on both sides), shakes hands,
// moves the file and ends, as the product opens one session per exchange: the
// client side is this program started again with --transfer, the reference side
// curl or sftp; both are started directly (no shell) with standard output on
// /dev/null and timed from fork to exit, wall clock and CPU (the process and what
// it waited for: sftp's ssh). The cases:
//   to file    both write the file into the same folder of the terminal root;
//   to memory  the client reads into a buffer (GetBuffer), the reference writes to
//              /dev/null;
//   put        both send the same file from that folder.
// Every iteration runs the client and the reference once each, the side that goes
// first alternating, after one untimed pair. The time reported is the client's;
// the counters are both sides' wall and CPU milliseconds and the ratios client /
// reference (below 1 the client is faster); the repetitions' medians are printed.
// FTP and SFTP need root (the peers' test user lives in a private mount
// namespace); without it those cases are skipped.
//
//   build/rel/bench/app_net/app_net_bench [--benchmark_filter=proto:3]   (0 http, 1 https, 2 ftp, 3 sftp)
#include "client_proto.h"
#include "terminal_root.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libssh2.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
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
enum Op { kToFile, kToMemory, kPut };
const char* const kOpNames[] = {"to file", "to memory", "put"};

// ---------------------------------------------------------------- one transfer

// The client side of one transfer, in a process of its own:
//   --transfer OP URL LOGIN PASSWORD CA CERT KEY
// ("-" for an absent text). Exit status 0 when the whole file moved.
int RunTransfer(char** a) {
    auto arg = [](const char* s) -> const char* { return strcmp(s, "-") == 0 ? nullptr : s; };
    const int op = atoi(a[0]);
    // As the program does once at start-up.
    OPENSSL_init_ssl(0, nullptr);
    libssh2_init(0);
    char err[512] = "";
    std::unique_ptr<ClientProto> c(Client_OpenErrBuf(nullptr, a[1], arg(a[2]), arg(a[3]), "/data/app/MAINAPP/data/",
                                                     arg(a[4]), arg(a[5]), arg(a[6]), 30000, err, sizeof err));
    if (!c) {
        fprintf(stderr, "open %s: %s\n", a[1], err);
        return 1;
    }
    bool ok = false;
    if (op == kToFile) {
        ok = c->GetFile(nullptr, "big.bin", "/data/tmp/down.bin") == (int)kFileSize;
    } else if (op == kToMemory) {
        std::vector<char> buffer(kFileSize + 1);
        ok = c->GetBuffer(nullptr, "big.bin", buffer.data(), (int)buffer.size()) == (int)kFileSize;
    } else {
        ok = c->PutFile(nullptr, "up.bin", "/data/tmp/up.bin") == 0;
    }
    if (!ok) fprintf(stderr, "%s %s: %s\n", a[1], kOpNames[op], err);
    c.reset();
    libssh2_exit();
    return ok ? 0 : 1;
}

// ---------------------------------------------------------------- the peers

std::map<std::string, std::string> ReadState(const std::string& path) {
    std::map<std::string, std::string> state;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) state[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return state;
}

void Run(const std::string& cmd) {
    if (system(cmd.c_str()) != 0) fprintf(stderr, "failed: %s\n", cmd.c_str());
}

struct Setup {
    std::string dir, root, data, certs, www, ftpDir, user, password, sshKey;
    int httpPort = 0, httpsPort = 0, ftpPort = 0, sshPort = 0;
    bool ftpPeers = false;

    Setup() {
        char tmpl[] = "/tmp/net-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        chmod(dir.c_str(), 0755); // the FTP peers' test user walks through it to its home
        if (system((std::string("bash ") + NET_PEERS_SCRIPT + " start " + dir + "/p >&2").c_str()) != 0) {
            fprintf(stderr, "the HTTP peers did not start\n");
            exit(1);
        }
        std::map<std::string, std::string> state = ReadState(dir + "/p/state");
        httpPort = atoi(state["HTTP_PORT"].c_str());
        httpsPort = atoi(state["HTTPS_PORT"].c_str());
        certs = state["CERTS"];
        www = state["WWW"];
        root = osal::MakeTerminalRoot("net-bench"); // TERMINAL_ROOT for the transfer processes too
        data = root + "/data/app/MAINAPP/data";
        Run("mkdir -p " + data + " " + root + "/data/tmp && cp " + certs + "/ca.pem " + data + "/ && head -c " +
            std::to_string(kFileSize) + " /dev/urandom >" + www + "/dav/big.bin && cp " + www + "/dav/big.bin " +
            root + "/data/tmp/up.bin");
        if (system((std::string("bash ") + FTP_PEERS_SCRIPT + " start " + dir + "/f >&2").c_str()) == 0) {
            std::map<std::string, std::string> f = ReadState(dir + "/f/state");
            ftpPeers = f["PEERS"] == "full";
            ftpPort = atoi(f["FTP_PORT"].c_str());
            sshPort = atoi(f["SSH_PORT"].c_str());
            user = f["USER"];
            password = f["PASSWORD"];
            ftpDir = f["DIR"];
            sshKey = ftpDir + "/ssh/client_ed25519";
            // vsftpd serves DIR/ftp, sshd the user's home; the client logs in with
            // the key sftp uses, kept in the data folder as the terminal keeps it.
            if (ftpPeers) {
                for (const char* d : {"/ftp", "/home"})
                    Run("cp " + www + "/dav/big.bin " + ftpDir + d + "/big.bin && chmod 0644 " + ftpDir + d +
                        "/big.bin");
                Run("cp " + sshKey + " " + sshKey + ".pub " + data + "/ && chmod 0600 " + data + "/client_ed25519");
            }
        }
    }
    ~Setup() {
        Run(std::string("bash ") + NET_PEERS_SCRIPT + " stop " + dir + "/p");
        Run(std::string("bash ") + FTP_PEERS_SCRIPT + " stop " + dir + "/f");
        osal::RemoveTerminalRoot(root);
        Run("rm -rf " + dir);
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

    std::vector<std::string> Client(const std::string& self, Proto p, Op op) const {
        const bool ftp = p == kFtp, sftp = p == kSftp;
        return {self,
                "--transfer",
                std::to_string(op),
                Url(p),
                ftp || sftp ? user : "-",
                ftp ? password : sftp ? "" : "-",
                p == kHttps ? "ca.pem" : "-",
                sftp ? "client_ed25519.pub" : "-",
                sftp ? "client_ed25519" : "-"};
    }

    std::vector<std::string> Reference(Proto p, Op op) const {
        const std::string up = root + "/data/tmp/up.bin";
        const std::string down = op == kToMemory ? "/dev/null" : root + "/data/tmp/ref-down.bin";
        if (p == kSftp) {
            const std::string batch = dir + "/sftp-" + std::to_string(op);
            std::ofstream(batch) << (op == kPut ? "put " + up + " " + ftpDir + "/home/ref-up.bin\n"
                                                : "get " + ftpDir + "/home/big.bin " + down + "\n");
            return {"/usr/bin/sftp", "-q", "-b", batch, "-i", sshKey, "-P", std::to_string(sshPort),
                    "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                    user + "@127.0.0.1"};
        }
        std::vector<std::string> cmd = {"/usr/bin/curl", "-sSf"};
        std::string base = Url(p);
        if (p == kHttps) cmd.insert(cmd.end(), {"--cacert", certs + "/ca.pem"});
        if (p == kFtp) base = "ftp://" + user + ":" + password + "@127.0.0.1:" + std::to_string(ftpPort);
        if (op == kPut)
            cmd.insert(cmd.end(), {"-T", up, base + "/ref-up.bin"});
        else
            cmd.insert(cmd.end(), {"-o", down, base + "/big.bin"});
        return cmd;
    }
};

// ---------------------------------------------------------------- timing

struct Timing {
    double wallMs = 0, cpuMs = 0;
    bool ok = false;
};

double Ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

// One process from fork to exit, standard output on /dev/null.
Timing Time(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Timing t;
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return t;
    clock_gettime(CLOCK_MONOTONIC, &end);
    t.wallMs = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
    t.cpuMs = Ms(ru.ru_utime) + Ms(ru.ru_stime);
    t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!t.ok) fprintf(stderr, "failed: %s ... (status %d)\n", argv[0].c_str(), status);
    return t;
}

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

std::string self;

// state.range(0): the protocol, range(1): the case.
void Transfer(benchmark::State& state) {
    const Proto p = (Proto)state.range(0);
    const Op op = (Op)state.range(1);
    Setup& s = TheSetup();
    state.SetLabel(std::string(kProtoNames[p]) + " " + kOpNames[op] + " vs " + (p == kSftp ? "sftp" : "curl"));
    if ((p == kFtp || p == kSftp) && !s.ftpPeers) {
        state.SkipWithError("FTP and SFTP peers need root");
        return;
    }
    const std::vector<std::string> client = s.Client(self, p, op), ref = s.Reference(p, op);
    if (!Time(client).ok || !Time(ref).ok) {
        state.SkipWithError("a transfer failed");
        return;
    }
    double cw = 0, rw = 0, cc = 0, rc = 0;
    int k = 0;
    for (auto _ : state) {
        Timing a, b;
        if (k % 2) {
            a = Time(client);
            b = Time(ref);
        } else {
            b = Time(ref);
            a = Time(client);
        }
        if (!a.ok || !b.ok) {
            state.SkipWithError("a transfer failed");
            break;
        }
        state.SetIterationTime(a.wallMs / 1e3);
        cw += a.wallMs, rw += b.wallMs, cc += a.cpuMs, rc += b.cpuMs;
        k++;
    }
    if (k == 0) return;
    state.counters["client_ms"] = cw / k;
    state.counters["ref_ms"] = rw / k;
    state.counters["ratio"] = cw / rw;
    state.counters["client_cpu_ms"] = cc / k;
    state.counters["ref_cpu_ms"] = rc / k;
    state.counters["cpu_ratio"] = rc > 0 ? cc / rc : 0;
}

} // namespace

BENCHMARK(Transfer)
    ->ArgsProduct({{kHttp, kHttps, kFtp, kSftp}, {kToFile, kToMemory, kPut}})
    ->ArgNames({"proto", "case"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    if (argc == 9 && strcmp(argv[1], "--transfer") == 0) return RunTransfer(argv + 2);
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return 1;
    path[n] = '\0';
    self = path;
    benchmark::Initialize(&argc, argv);
    TheSetup();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

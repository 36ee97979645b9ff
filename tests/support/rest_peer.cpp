/*
 * Runs a Python HTTPS peer as a child process and talks to it through files in a temporary folder.
 * Start spawns it and waits for its port file; Script drops numbered answer files for it, and
 * Requests parses the files it wrote about what it received. Stop ends the process before it
 * deletes the folder, so requests have to be read before Stop or another Start.
 */
#include "rest_peer.h"

#include <gtest/gtest.h>

#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tsupport {
namespace {

std::string ScriptPath() {
#ifdef REST_PEER_SCRIPT
    // A path fixed at build time wins over the environment.
    return REST_PEER_SCRIPT;
#else
    const char* src = getenv("PROJECT_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/support/rest_peer.py";
#endif
}

// Returns bare names, not paths, and nothing when the folder cannot be opened. A name that is only
// the suffix is left out. The sort is by text, so number order holds only for names padded to
// equal width.
std::vector<std::string> SortedNames(const std::string& folder, const char* suffix) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    size_t sl = strlen(suffix);
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > sl && n.compare(n.size() - sl, sl, suffix) == 0) names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Makes each parent in turn: "/a/b" gives mkdir of "/a" and then "/a/b". Results are ignored,
// since a folder that exists already is no failure; the caller notices a real one when it writes.
void MakeDirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

} // namespace

// Names compare without case and the first match wins. An absent header and an empty one both give
// "", which HasHeader tells apart.
std::string RestRequest::Header(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return "";
}

bool RestRequest::HasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

bool RestPeer::Start(const Options& options) {
    // Makes Start usable as a restart: an earlier peer, its folder and its port go first.
    Stop();
    char tmpl[] = "/tmp/rest-peer-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    std::string script = ScriptPath();
    std::vector<std::string> args = {"/usr/bin/python3", script, dir};
    if (options.requireClientCert) args.push_back("--client-cert");
    if (!options.plugin.empty()) {
        args.push_back("--plugin");
        args.push_back(options.plugin);
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change or go away before the
    // spawn.
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // The peer's own diagnostics go to a file of its folder, not into the test's output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = dir + "/peer.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t child = -1;
    int rc = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    // Stored only after a successful spawn, so Stop never signals a process that was not started.
    pid = child;
    // Certificate generation takes a moment; the port file appears once it listens.
    for (int i = 0; i < 300; ++i) {
        // Up to 300 looks 100 ms apart give the peer about 30 seconds to come up.
        std::string text = ReadFile(dir + "/port");
        if (!text.empty()) {
            port = atoi(text.c_str());
            return port > 0;
        }
        int status = 0;
        // The child has ended and is reaped by this call, so pid is cleared at once: Stop must not
        // signal a number the system may give to another process. The folder with the log stays
        // until the next Stop.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            fprintf(stderr, "rest peer ended at start:\n%s\n", ReadFile(log).c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Stop();
    return false;
}

// Can be called again, or with nothing started: each part is skipped when its field is already
// cleared.
void RestPeer::Stop() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        // The peer gets about five seconds (50 waits of 100 ms) to end on SIGTERM.
        for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) != pid; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Zero means it still runs. If the loop has reaped it already, waitpid returns -1 here and
        // SIGKILL is not sent.
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        pid = -1;
    }
    if (!dir.empty()) {
        Shell("rm -rf '" + dir + "'");
        dir.clear();
    }
    port = 0;
}

// The path has to bring its own leading slash. Without a running peer the port is 0.
std::string RestPeer::Url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port) + path;
}

bool RestPeer::TrustIn(const std::string& hostRoot) const {
    std::string folder = hostRoot + "/etc/ssl/certs";
    MakeDirs(folder);
    std::string ca = ReadFile(CertDir() + "/ca.pem");
    if (ca.empty()) return false;
    // Appends, so certificates already in the bundle stay trusted; a second call adds the same one
    // again.
    std::ofstream out(folder + "/ca-certificates.crt", std::ios::app | std::ios::binary);
    out << ca;
    return (bool)out;
}

// A missing or empty source gives false before hostPath is touched.
bool RestPeer::CopyCert(const std::string& name, const std::string& hostPath) const {
    std::string data = ReadFile(CertDir() + "/" + name);
    return !data.empty() && WriteFile(hostPath, data);
}

// The answer file is a head of "key value" lines, an empty line and then the body as it is. Apart
// from method, path and status, a line is written only when its setting differs from the default.
void RestPeer::Script(const RestAnswer& a) {
    std::ostringstream head;
    head << "method " << a.method << "\npath " << a.path << "\nstatus " << a.status << "\n";
    for (const auto& h : a.headers) head << "header " << h.first << ": " << h.second << "\n";
    if (!a.holdUntil.empty()) head << "hold " << a.holdUntil << "\n";
    if (a.delaySeconds > 0) head << "delay " << a.delaySeconds << "\n";
    if (a.keep) head << "keep 1\n";
    if (a.close) head << "close 1\n";
    if (a.chunked) head << "chunked 1\n";
    if (a.repeat != 1) head << "repeat " << a.repeat << "\n";
    if (a.pauseSeconds > 0) head << "pause " << a.pauseSeconds << "\n";
    if (a.trickle != RestTrickle::None) {
        // Indexed by the enum's value, so the order here must follow RestTrickle.
        static const char* const kParts[] = {"", "status", "headers", "body"};
        head << "trickle " << kParts[(int)a.trickle] << "\n";
        head << "interval " << a.trickleSeconds << "\n";
        if (a.trickleFast) head << "fast " << a.trickleFast << "\n";
    }
    if (a.endless) head << "endless 1\n";
    head << "\n" << a.body;
    char name[32];
    // Eight padded digits keep the order by name equal to the order of the calls: 00000002 sorts
    // before 00000010.
    snprintf(name, sizeof name, "%08u", ++answerSeq);
    std::string base = dir + "/answers/" + name;
    // Written under another name and renamed, so the peer never reads half a file.
    WriteFile(base + ".tmp", head.str());
    rename((base + ".tmp").c_str(), (base + ".ans").c_str());
}

void RestPeer::Json(const std::string& method, const std::string& path, const std::string& body, int status,
                    bool keep) {
    RestAnswer a;
    a.method = method;
    a.path = path;
    a.status = status;
    a.body = body;
    a.keep = keep;
    a.headers.push_back({"Content-Type", "application/json"});
    Script(a);
}

void RestPeer::ClearAnswers() {
    for (const auto& n : SortedNames(dir + "/answers", ".ans")) unlink((dir + "/answers/" + n).c_str());
}

void RestPeer::ClearRequests() {
    for (const char* suffix : {".head", ".body"})
        for (const auto& n : SortedNames(dir + "/requests", suffix)) unlink((dir + "/requests/" + n).c_str());
}

// Counts the .ans files still in the folder; one being written as .tmp is not included.
int RestPeer::PendingAnswers() const { return (int)SortedNames(dir + "/answers", ".ans").size(); }

RestRequest& RestRequests::Missing(size_t i) const {
    ADD_FAILURE() << "request " << i + 1 << " never came (the peer took " << size() << ")";
    // The failure recorded above does not end the test, so the caller needs an object to go on
    // with. It is emptied at each call, which also wipes what an earlier reference from the same
    // thread shows.
    static thread_local RestRequest none;
    none = RestRequest();
    return none;
}

// Builds a fresh list from the files at each call, so requests that arrive later need another
// call.
RestRequests RestPeer::Requests() const {
    RestRequests out;
    for (const auto& n : SortedNames(dir + "/requests", ".head")) {
        // Five is the length of ".head"; the body lies under the same base name.
        std::string base = dir + "/requests/" + n.substr(0, n.size() - 5);
        RestRequest r;
        std::istringstream in(ReadFile(base + ".head"));
        std::string line;
        while (std::getline(in, line)) {
            // Only the first space splits, so a value may contain spaces of its own.
            size_t sp = line.find(' ');
            if (sp == std::string::npos) continue;
            std::string key = line.substr(0, sp), value = line.substr(sp + 1);
            if (key == "method") r.method = value;
            else if (key == "path") r.path = value;
            else if (key == "client-cert") r.clientCert = value;
            else if (key == "header") {
                // Split at the first colon, so "Host: localhost:8443" keeps its port in the value;
                // the single space after the colon is dropped.
                size_t colon = value.find(':');
                if (colon == std::string::npos) continue;
                std::string hv = value.substr(colon + 1);
                if (!hv.empty() && hv[0] == ' ') hv.erase(0, 1);
                r.headers.push_back({value.substr(0, colon), hv});
            }
        }
        r.body = ReadFile(base + ".body");
        out.push_back(r);
    }
    return out;
}

// The index counts .body files from 0 in name order; past the end the result is "".
std::string RestPeer::BodyFile(size_t index) const {
    auto names = SortedNames(dir + "/requests", ".body");
    return index < names.size() ? dir + "/requests/" + names[index] : "";
}

} // namespace tsupport

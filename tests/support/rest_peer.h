// A scripted HTTPS peer on loopback for the REST clients' tests (rest_peer.py run
// with /usr/bin/python3): a test CA made at start, optional client-certificate
// requirement, queues of scripted answers, and every request saved for assertions.
//
//   static tsupport::RestPeer peer;             // one per program is enough
//   ASSERT_TRUE(peer.Start());                  // or Start({true, plugin})
//   peer.TrustIn(root);                         // the CA into the root's trusted certificates
//   peer.Json("POST", "/Init", R"({"Success":true})");
//   ... the product posts to peer.Url("") + "/Init" ...
//   auto reqs = peer.Requests();                // method, path, headers, body
//   peer.Reset();                               // between cases: no answers, no requests
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tsupport {

struct RestRequest {
    std::string method;
    std::string path;       // with the query
    std::string clientCert; // CN of the client certificate presented, or ""
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first header of that name (case-insensitive), or "".
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// The requests the peer took, in order. A request looked at that never came fails
// the test with a message and reads as an empty one, instead of reading past the
// list.
class RestRequests : public std::vector<RestRequest> {
public:
    const RestRequest& operator[](size_t i) const { return i < size() ? at(i) : Missing(i); }
    RestRequest& operator[](size_t i) { return i < size() ? at(i) : Missing(i); }

private:
    RestRequest& Missing(size_t i) const;
};

// A slow peer: from which part of the answer on it sends one byte per interval.
enum class RestTrickle { None, Status, Headers, Body };

struct RestAnswer {
    std::string method = "*"; // "*": any
    std::string path = "*";   // path without query; a trailing "*" matches by prefix
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double delaySeconds = 0;
    // The answer waits until this host file exists (a minute at most): a test
    // answers a request it has seen arrive once it is ready.
    std::string holdUntil;
    bool keep = false;  // stays for every later request that matches
    bool close = false; // the connection is dropped without an answer
    // A hostile answer: the body as chunks, sent repeat times over (0: until the
    // client goes away), pauseSeconds before each chunk.
    bool chunked = false;
    int repeat = 1;
    double pauseSeconds = 0;
    // A slow answer: everything before the part goes at once, the rest one byte
    // per trickleSeconds (with endless, the body never ends).
    RestTrickle trickle = RestTrickle::None;
    double trickleSeconds = 1;
    size_t trickleFast = 0; // with Body: that many bytes of it go at once first
    // An endless body: the status and headers (a length far beyond the body)
    // at once, then the body over and over until the client goes away.
    bool endless = false;
};

class RestPeer {
public:
    struct Options {
        bool requireClientCert = false;
        std::string plugin; // a Python file with handle(request, answer), see rest_peer.py
    };

    RestPeer() = default;
    RestPeer(const RestPeer&) = delete;
    RestPeer& operator=(const RestPeer&) = delete;
    ~RestPeer() { Stop(); }

    // Starts the peer in a fresh folder under /tmp; false when it did not come up.
    bool Start(const Options& options);
    bool Start() { return Start(Options()); }
    void Stop();
    bool Running() const { return pid > 0; }

    int Port() const { return port; }
    // "https://localhost:PORT" + path.
    std::string Url(const std::string& path = "") const;
    // The folder of the peer's certificates: ca.pem, server.pem, client.pem,
    // client.key, client.p12 (password "p12pass").
    std::string CertDir() const { return dir + "/certs"; }
    std::string Dir() const { return dir; }

    // Appends the test CA to the terminal's trusted certificates of the terminal
    // root at hostRoot (its /etc/ssl/certs/ca-certificates.crt).
    bool TrustIn(const std::string& hostRoot) const;
    // Copies one of CertDir()'s files to a host path.
    bool CopyCert(const std::string& name, const std::string& hostPath) const;

    // Queues an answer (answers are taken in the order they were queued).
    void Script(const RestAnswer& answer);
    // A JSON answer for method and path.
    void Json(const std::string& method, const std::string& path, const std::string& body, int status = 200,
              bool keep = false);
    // Removes every queued answer / saved request.
    void ClearAnswers();
    void ClearRequests();
    void Reset() {
        ClearAnswers();
        ClearRequests();
    }
    // The number of queued answers not yet taken.
    int PendingAnswers() const;

    // Saved requests, oldest first.
    RestRequests Requests() const;
    // The bytes of request n's body as a host file (for command-line checkers).
    std::string BodyFile(size_t index) const;

private:
    std::string dir;
    int pid = -1;
    int port = 0;
    unsigned answerSeq = 0;
};

} // namespace tsupport

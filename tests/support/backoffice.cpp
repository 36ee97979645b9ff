/*
 * Gives test cases folders served by loopback servers. One record of ports, logins and paths,
 * shared by the whole process, is filled on the first request; a folder request combines it with a
 * scheme and a name into a URL, a login and the matching host directory. Cases then steer the
 * servers by conf files in that directory, so ask for the folder first: asking again empties it.
 */
#include "backoffice.h"

#include "loopback_peers.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>


#include <map>
#include <mutex>

namespace tsupport {

namespace {

// True when a loopback TCP port takes a connection now.
bool PortAnswers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, (sockaddr*)&a, sizeof a) == 0;
    close(fd);
    return ok;
}

// The port takes connections within 30 s.
bool PortComesUp(int port) { return port > 0 && WaitUntil([port] { return PortAnswers(port); }, 30000); }

} // namespace

// The first call decides: its sharedDir is used and later ones are ignored, while callers on other
// threads wait until the kit is filled.
const BackOffice& BackOfficeKit(const std::string& sharedDir) {
    static BackOffice kit;
    static std::once_flag once;
    std::call_once(once, [&] {
        // vsftpd's and sshd's test user looks inside the folder.
        std::map<std::string, std::string> s = LoopbackPeerState(BACKOFFICE_SCRIPT, sharedDir, "backoffice", true);
        // Up only once its web server takes connections: a case never meets a
        // peer still starting (or one gone) as a refused connection of the
        // code under test.
        kit.up = PortComesUp(atoi(s["HTTP_PORT"].c_str())) &&
                 (atoi(s["SLOW_PORT"].c_str()) <= 0 || PortComesUp(atoi(s["SLOW_PORT"].c_str())));
        kit.full = s["PEERS"] == "full";
        // A key missing from the state reads as an empty string, which atoi turns into 0, so port
        // 0 means no such server.
        kit.httpPort = atoi(s["HTTP_PORT"].c_str());
        kit.httpsPort = atoi(s["HTTPS_PORT"].c_str());
        kit.slowPort = atoi(s["SLOW_PORT"].c_str());
        kit.slowLog = s["SLOW_LOG"];
        kit.ftpPort = atoi(s["FTP_PORT"].c_str());
        kit.ftpsPort = atoi(s["FTPS_PORT"].c_str());
        kit.sshPort = atoi(s["SSH_PORT"].c_str());
        kit.boUser = s["BO_USER"];
        kit.boPass = s["BO_PASS"];
        kit.sysUser = s["SYS_USER"];
        kit.sysPass = s["SYS_PASS"];
        kit.ca = s["CA"];
        kit.ftpsCa = s["FTPS_CA"];
        kit.wwwBo = s["WWW_BO"];
        kit.ftpBo = s["FTP_BO"];
        kit.ftpsBo = s["FTPS_BO"];
        kit.sftpBo = s["SFTP_BO"];
        kit.accessLog = s["ACCESS_LOG"];
    });
    return kit;
}

const char* BoSchemeName(BoScheme scheme) {
    switch (scheme) {
    case BoScheme::Http: return "http";
    case BoScheme::Https: return "https";
    case BoScheme::Ftp: return "ftp";
    case BoScheme::Ftps: return "ftps";
    case BoScheme::Sftp: return "sftp";
    }
    return "?";
}

BoFolder BackOfficeFolder(const BackOffice& kit, BoScheme scheme, const std::string& name) {
    BoFolder f;
    std::string port;
    switch (scheme) {
    case BoScheme::Http:
    case BoScheme::Https:
        f.host = kit.wwwBo + "/" + name;
        // The certificate names "localhost"; plain http uses the address.
        f.url = scheme == BoScheme::Http ? "http://127.0.0.1:" + std::to_string(kit.httpPort) + "/bo/" + name
                                         : "https://localhost:" + std::to_string(kit.httpsPort) + "/bo/" + name;
        f.login = kit.boUser;
        f.pass = kit.boPass;
        if (scheme == BoScheme::Https) f.ca = kit.ca;
        break;
    case BoScheme::Ftp:
        f.host = kit.ftpBo + "/" + name;
        f.url = "ftp://127.0.0.1:" + std::to_string(kit.ftpPort) + "/" + name;
        f.login = kit.boUser;
        f.pass = kit.boPass;
        break;
    case BoScheme::Ftps:
        f.host = kit.ftpsBo + "/" + name;
        f.url = "ftps://localhost:" + std::to_string(kit.ftpsPort) + "/bo/" + name;
        f.ca = kit.ftpsCa;
        f.login = kit.sysUser;
        f.pass = kit.sysPass;
        break;
    case BoScheme::Sftp:
        f.host = kit.sftpBo + "/" + name;
        // The URL's path is the absolute host path itself, so no slash is added: port 2222 and
        // host "/srv/bo/a" give ":2222/srv/bo/a".
        f.url = "sftp://127.0.0.1:" + std::to_string(kit.sshPort) + f.host;
        f.login = kit.sysUser;
        f.pass = kit.sysPass;
        break;
    }
    // Leftovers of an earlier case go first. The chmod is separate because the umask cuts the mode
    // mkdir gives, and a server running as another user has to write here. The name stands in
    // single quotes, so it must hold none.
    Shell("rm -rf '" + f.host + "' && mkdir -p '" + f.host + "' && chmod 0777 '" + f.host + "'");
    return f;
}

namespace {

// The text is written to a ".part" file and renamed over the real name, so a reader finds the old
// switches or the whole new ones, never half. Removing a file already gone is fine.
void PutConf(const BoFolder& folder, const char* name, const std::string& conf) {
    std::string path = folder.file(name);
    if (conf.empty()) {
        unlink(path.c_str());
        return;
    }
    WriteFile(path + ".part", conf);
    rename((path + ".part").c_str(), path.c_str());
}

} // namespace

void BackOfficeAnswers(const BoFolder& folder, const std::string& conf) { PutConf(folder, "answer.conf", conf); }

// Only the port changes: with 8080 and 8090, ":8080/bo/a" becomes ":8090/bo/a". The host path
// stays, so both views share files and switches. A URL without the plain http prefix comes back as
// it was.
BoFolder BackOfficeSlowDoor(const BackOffice& kit, const BoFolder& httpFolder) {
    BoFolder f = httpFolder;
    const std::string direct = "http://127.0.0.1:" + std::to_string(kit.httpPort) + "/";
    if (f.url.compare(0, direct.size(), direct) == 0)
        f.url = "http://127.0.0.1:" + std::to_string(kit.slowPort) + "/" + f.url.substr(direct.size());
    return f;
}

void BackOfficeSlow(const BoFolder& folder, const std::string& conf) { PutConf(folder, "slow.conf", conf); }

} // namespace tsupport

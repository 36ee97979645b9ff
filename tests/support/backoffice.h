// The back-office server kit (backoffice.sh): nginx with WebDAV and Basic
// authentication (http and https), pyftpdlib (ftp), vsftpd with implicit TLS
// (ftps) and sshd (sftp) on loopback, with the answer writer that plays the back
// office's side of request files. A test program registers the kit as a CTest
// fixture (tests/support/backoffice.cmake); run alone it starts its own.
#pragma once

#include <string>

namespace tsupport {

struct BackOffice {
    bool up = false;   // nginx, pyftpdlib and the answer writer run
    bool full = false; // vsftpd and sshd run too (they need root)
    int httpPort = 0, httpsPort = 0, ftpPort = 0, ftpsPort = 0, sshPort = 0;
    int slowPort = 0;             // the slow door in front of the http server
    std::string slowLog;          // its "slow URI" / "slow-end URI SENT" lines
    std::string boUser, boPass;   // nginx and pyftpdlib
    std::string sysUser, sysPass; // vsftpd and sshd
    std::string ca;               // host path of the CA of the https server
    std::string ftpsCa;           // host path of the CA of the ftps server
    std::string wwwBo, ftpBo, ftpsBo, sftpBo; // host paths of the served folders
    std::string accessLog;        // nginx: "METHOD URI "Destination" STATUS" lines
};

// The kit of the fixture folder sharedDir, or one started now for this program.
const BackOffice& BackOfficeKit(const std::string& sharedDir);

enum class BoScheme { Http, Https, Ftp, Ftps, Sftp };
const char* BoSchemeName(BoScheme scheme);

struct BoFolder {
    std::string url;   // the folder's URL, without a trailing "/"
    std::string login, pass;
    std::string ca;    // host path of the server's CA (https, ftps), else ""
    std::string host;  // the folder on this machine
    std::string file(const std::string& name) const { return host + "/" + name; }
};

// A fresh folder of this name (emptied, mode 0777) in the scheme's served area.
BoFolder BackOfficeFolder(const BackOffice& kit, BoScheme scheme, const std::string& name);
// The answer writer's switches for requests put into that folder (key=value lines,
// see backoffice_answers.py); an empty text removes them (no answers).
void BackOfficeAnswers(const BoFolder& folder, const std::string& conf);

// An http folder seen through the slow door (slow_peer.py http): the same
// files, and answers slowed as the folder's "slow.conf" says.
BoFolder BackOfficeSlowDoor(const BackOffice& kit, const BoFolder& httpFolder);
// The slow door's switches for that folder (key=value lines, see
// slow_peer.py http); an empty text removes them (answers pass at once).
void BackOfficeSlow(const BoFolder& folder, const std::string& conf);

} // namespace tsupport

// The peer of the network fuzz targets: every client the application opens
// (HTTP, FTP, SFTP) is a stand-in whose requests take their answers, one each, from
// the fuzz input, and the link is always up. The targets link with the wraps of
// the client factory and the link calls (fuzz_peer_wraps in CMakeLists.txt).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class ClientHttp;

namespace fuzz {

// The answers of the next requests: the bytes split at each NUL. An answer whose
// first byte is 0x01 is a refusal (status 400, the rest as its body); when the
// answers are used up every request fails as a transport failure.
void PeerAnswers(const uint8_t* data, size_t size);
// With on, what GetBuffer answers begins with the first line of the last
// PutBuffer's data (the back office's answer files repeat the request's stamp).
void PeerEchoStamp(bool on);
// How many answers are left.
size_t PeerAnswersLeft();
// A stand-in HTTP client on the same answers (the caller deletes it).
ClientHttp* PeerClient();

} // namespace fuzz

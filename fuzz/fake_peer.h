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
// The pieced mode (on when the environment has FUZZ_PEER_PIECES=1, or set here):
// each answer opens with a pacing byte, before the refusal mark: its low four
// bits plus one are the size of the pieces the answer comes in, its high four
// bits the seconds of the pause before each piece (the status line's pause
// before the first). The pauses pass on the manual clock, and an answer that
// takes longer than the request's deadline (as the real client has it: the
// status within twice the time-out, then each 16 KiB of body within the
// time-out, and its whole-request limit) fails as the real client's does, with
// nothing of it handed over. A caller that waits without bound on a slow peer
// then spins the clock for ever and shows as the target's time-out.
void PeerPieces(bool on);
// How many answers are left.
size_t PeerAnswersLeft();

// One answer of a fuzz input: the bytes up to the next NUL. With pieced, its first
// byte paces it as PeerPieces says (and is not part of the answer).
struct PeerChunk {
    std::string bytes;
    size_t piece = 0;     // bytes a piece (0: all at once)
    uint32_t pauseMs = 0; // the pause before each piece
};
std::vector<PeerChunk> PeerSplit(const uint8_t* data, size_t size, bool pieced);
// A stand-in HTTP client on the same answers (the caller deletes it).
ClientHttp* PeerClient();

} // namespace fuzz

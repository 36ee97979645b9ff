// FTP and implicit FTPS client: the file operations of ClientProto (download into
// a file or into memory, upload, delete, size, rename) and a directory listing,
// over one logged-in control connection and one passive data connection per
// transfer, always in binary type. It honours the abort semaphore: every wait
// for the server looks at it, at least every tenth of a second; an operation
// given a screen (and Open) watches the user's Cancel as well.
//
// "ftps" URLs speak TLS from the first byte (port 990 by default); the server
// certificate must chain to the CA file named at Open (PEM, or a PKCS#7 bundle
// ending in "p7b"), or without one to the terminal's trusted certificates, and
// must name the URL's host. Data connections resume the control connection's TLS
// session.
//
// Texts that would go into a command line (login, password, names) are refused
// when they hold CR, LF or another control byte. Replies of several lines
// ("NNN-" up to "NNN ") are read as one reply with the first line's code. A
// command whose reply cannot be had, and a transfer whose final reply cannot be
// read, end the control connection (later operations give -100), so a command
// never reads an earlier command's reply.
//
// A slow peer cannot hold the client for ever: a reply (its greeting lines, the
// lines of a reply of several lines, each byte) is bounded by twice its time-out
// as a whole, at most 100 greeting lines are passed over, and Open as a whole
// gets no more than its steps may take each at the object's time-out.
//
// TLS writes go through write(): the program ignores SIGPIPE (start-up), so a
// server that drops the connection gives an error, not the end of the process.
#pragma once

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <stdint.h>

#include "client_proto.h"

class ClientFtp : public ClientProto {
public:
    ClientFtp(sem_t* abortSem, char* errorBuffer, int errorSize);
    ~ClientFtp() override;

    int GetFile(gxUI* ui, const char* remoteName, const char* localPath) override;
    int GetBuffer(gxUI* ui, const char* remoteName, char* buffer, int capacity) override;
    int PutFile(gxUI* ui, const char* remoteName, const char* localPath) override;
    int PutBuffer(gxUI* ui, const char* remoteName, const char* data, int length) override;
    int Delete(gxUI* ui, const char* remoteName) override;
    int GetSize(gxUI* ui, const char* remoteName) override;
    int Rename(gxUI* ui, const char* oldName, const char* newName) override;

    // A connection is a (socket, TLS object) pair; closed it is (-1, null).
    virtual void CloseConn(int& fd, SSL*& ssl);
    // Connects to host:port (with the TLS handshake in FTPS mode); 0 or -1 with a text.
    virtual int ConnectConn(int& fd, SSL*& ssl, const char* host, int port);
    // The whole length, or -1 with a text.
    virtual int SendRaw(int& fd, SSL*& ssl, const char* data, int length, uint32_t timeoutMs);
    // The error text with OpenSSL's queued errors appended.
    virtual const char* AppendSslError();
    // 0, -100, -110, -111 or -112 with a text.
    virtual int CreateSslContext(const char* clientCert, const char* clientKey, const char* ca);
    virtual int SendCommand(const char* text, int length, uint32_t timeoutMs);
    // The reply's code (a line in the buffer, also copied into the error text), or
    // -1 (failure, abort), 0 (closed by the server), 1 (line too long). buffer holds
    // capacity + 1 bytes.
    virtual int ReadReply(char* buffer, int capacity, uint32_t timeoutMs);
    // The data connection's host (the control connection's server, at least 16
    // bytes) and port from a PASV reply; 0 or -1.
    virtual int ParsePasv(const char* reply, char* host, int* port);
    virtual int Login(const char* scheme, const char* host, int port, const char* directory, const char* login,
                      const char* password);
    // Bytes received, or a negative code; the data connection is closed at the end.
    virtual int RecvToFile(gxUI* ui, int& fd, SSL*& ssl, const char* localPath, uint32_t timeoutMs);
    virtual int RecvToBuffer(gxUI* ui, int& fd, SSL*& ssl, char* buffer, int capacity, uint32_t timeoutMs);
    // 0 or a negative code; the data connection is closed at the end.
    virtual int SendFile(gxUI* ui, int& fd, SSL*& ssl, const char* localPath, uint32_t timeoutMs);
    // OpenSSL's verdict on one certificate of the chain: 1 accepts, 0 refuses.
    virtual int OnVerify(int preverify, X509_STORE_CTX* store);

    // Called once by the factory right after construction; 0 or a negative code.
    virtual int Open(gxUI* ui, const char* url, const char* login, const char* password, const char* certDir,
                     const char* ca, const char* clientCert, const char* clientKey, uint32_t timeoutMs);
    // The listing of the current remote directory into a local file: its bytes, or a
    // negative code.
    virtual int List(gxUI* ui, const char* localPath);

protected:
    enum TransferKind { kGetFile, kGetBuffer, kPutFile, kPutBuffer, kList };
    int Transfer(gxUI* ui, TransferKind kind, const char* remoteName, const char* localPath, char* buffer,
                 int capacity, const char* data, int length);
    // Sends one command (format with one text argument) and reads its reply into
    // reply (256 bytes): the reply code, or -103/-104 with the connection ended.
    int Command(const char* format, const char* argument, char* reply);
    // Reads what the server still owes after a failed data phase, or ends the
    // control connection; the error text is kept.
    void SettleTransfer();
    void CloseControl();
    void FinishUpload(int& fd, SSL*& ssl, uint32_t timeoutMs);
    // end: the tick by which the whole reply must be in.
    int ReadControlByte(char* c, uint32_t timeoutMs, uint32_t& idleStart, uint32_t end);
    int ReadLine(char* buffer, int capacity, uint32_t timeoutMs, int keepWhole, uint32_t end);
    // Open's overall deadline has passed (never outside Open).
    bool OpenExpired() const;
    // A wait of at most a slice of ms (a tenth of a second) for the socket, so
    // that the caller's loop looks at Cancel and its clocks often: 0 when the
    // socket is ready or the slice passed, -1 with a text when it broke.
    int WaitSlice(int& fd, int direction, uint32_t ms);
    int WithPrefix(int code, const char* prefix);
    // One read of the data connection into into (size bytes): the count; -1 to be
    // tried again (nothing yet, the idle time not over); 0 at the end, or after a
    // failure whose code *rc gets.
    int RecvSome(int fd, SSL* ssl, char* into, int size, uint32_t timeout, uint32_t idle, int* rc);
    // The start of an operation on the server: its arguments given (else the
    // missing text), a session open, the note (noteFormat with the name) shown;
    // 0 or a prefixed failure.
    int Begin(gxUI* ui, bool given, const char* missing, const char* noteFormat, const char* name,
              const char* prefix);
    // One command that must have a positive reply: 0 or a prefixed failure.
    int PositiveCommand(const char* format, const char* argument, char* reply, const char* prefix);

    int32_t controlSocket;
    SSL* controlSsl;
    int32_t ftps;
    SSL_CTX* sslCtx;
    struct sockaddr_in serverAddress;
    // While Open runs: the tick by which it must be done.
    bool opening = false;
    uint32_t openDeadline = 0;
};

// The plain function OpenSSL calls during a handshake: the verdict of the client
// whose handshake runs (OpenSSL's own verdict when there is none).
int ClientFtp_VerifyCb(int preverify, X509_STORE_CTX* store);

// The FTP and SFTP clients are not in this build yet: their schemes are answered
// as by an application without them. Their module replaces this file.
#include "client_proto.h"

namespace {

ClientProto* Unsupported(char* errorBuffer, int errorSize) {
    if (errorBuffer && errorSize > 0)
        Str_Copy(errorBuffer, "ПРОТОКОЛ НЕ ПОДДЕРЖИВАЕТСЯ ПРИЛОЖЕНИЕМ", (size_t)errorSize);
    return nullptr;
}

} // namespace

ClientProto* Client_CreateFtp(gxUI*, const char*, const char*, const char*, const char*, const char*,
                              const char*, const char*, sem_t*, uint32_t, char* errorBuffer, int errorSize) {
    return Unsupported(errorBuffer, errorSize);
}

ClientProto* Client_CreateSsh(gxUI*, const char*, const char*, const char*, const char*, const char*,
                              const char*, const char*, sem_t*, uint32_t, char* errorBuffer, int errorSize) {
    return Unsupported(errorBuffer, errorSize);
}
